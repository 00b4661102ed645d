// One GPU framework of the simulated host (OpenCL, CUDA or Metal): the device objects it hands
// an effect in GetDeviceInfo, the device memory behind its GPU worlds, and what the host does
// on a rendering thread around a GPU command. GpuDevices serves "PF GPU Device Suite" on top of
// one framework; GpuWorld keeps its pixels in the framework's memory. Nothing else of the host
// knows a framework's API.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"

namespace corvane::host {

class GpuFramework {
 public:
  virtual ~GpuFramework() = default;

  // The host's framework value (PF_GPU_Framework_OPENCL, _METAL or _CUDA).
  virtual PF_GPU_Framework framework() const = 0;
  // The name the driver knows it by ("opencl", "cuda", "metal").
  virtual std::string name() const = 0;
  // The device's name, for messages.
  virtual std::string deviceName() const = 0;

  // The framework's objects for the device, as GetDeviceInfo hands them over: platformPV,
  // devicePV, contextPV and command_queuePV (null where the framework has none).
  // device_framework and compatibleB are set by GpuDevices.
  virtual PF_GPUDeviceInfo deviceObjects() const = 0;

  // Device memory of `bytes` bytes (at least 1) holding `initial` (bytes long); the handle
  // returned is what GetGPUWorldData hands the effect (a cl_mem, a device pointer, a Metal
  // buffer). Throws std::runtime_error when it cannot be made.
  virtual void* allocate(std::size_t bytes, const void* initial) = 0;
  virtual void release(void* memory) = 0;
  // Copies between device memory and the host. download() first waits for the work the
  // device has queued that may still write the memory, as the host does before it reads a
  // rendered frame. Throw std::runtime_error on failure.
  virtual void upload(void* memory, const void* bytes, std::size_t size) = 0;
  virtual void download(void* memory, void* bytes, std::size_t size) = 0;

  // Called on the rendering thread right before each GPU render command (for example, CUDA
  // makes the device current there). Nothing by default.
  virtual void beforeRenderCommand() {}
};

// The frameworks the simulated host can offer, by name, in the order the driver lists them.
std::vector<std::string> gpuFrameworkNames();
// Opens the framework `name` on its first device. Throws std::invalid_argument for an
// unknown name and std::runtime_error when the framework has no device here.
std::shared_ptr<GpuFramework> openGpuFramework(const std::string& name);

}  // namespace corvane::host
