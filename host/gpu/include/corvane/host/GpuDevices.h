// The simulated host's GPU devices under its OpenCL framework (framework 1): one device,
// index 0, on the host's OpenCLDevice. GpuDevices serves "PF GPU Device Suite" version 1 on a
// Host (GetDeviceInfo, GetGPUWorldData, GetGPUWorldDeviceIndex) and keeps the GPU worlds the
// suite knows.
//
// Failures, besides those of the answer below:
//   - the suite missing: host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kError);
//   - a suite function failing: host.calls().failNth("GetDeviceInfo" | "GetGPUWorldData" |
//     "GetGPUWorldDeviceIndex", n, err); an injected 0 answers 0 without doing the work, so
//     GetGPUWorldData then leaves the caller's pointer null.
// Logged arguments: GetDeviceInfo: device_index; GetGPUWorldData and GetGPUWorldDeviceIndex:
// the world's width and height.
#pragma once

#include <memory>

#include "aesdk/aesdk.h"
#include "corvane/host/Commands.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLDevice.h"

namespace corvane::host {

namespace detail {
struct GpuState;
}

// What GetDeviceInfo answers for device 0. By default a compatible OpenCL device with the
// host's platform, device, context and queue.
struct GpuDeviceAnswer {
  PF_GPU_Framework framework = PF_GPU_Framework_OPENCL;
  bool compatible = true;
  bool hasDevice = true;
  bool hasContext = true;
  bool hasQueue = true;
};

class GpuDevices {
 public:
  // Serves the GPU device suite on `host` with a device of its own, or with `device`.
  // Throws std::runtime_error when no OpenCL device can be opened. `host` must outlive it.
  explicit GpuDevices(Host& host);
  GpuDevices(Host& host, std::shared_ptr<OpenCLDevice> device);
  ~GpuDevices();  // withdraws the suite
  GpuDevices(const GpuDevices&) = delete;
  GpuDevices& operator=(const GpuDevices&) = delete;

  Host& host() const;
  OpenCLDevice& device() const;
  const std::shared_ptr<OpenCLDevice>& sharedDevice() const;

  // Change only while no command runs.
  GpuDeviceAnswer& answer();

  // The effect's device set-up and set-down for device 0 under the OpenCL framework.
  GpuSetupResult setup(PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL);
  CommandResult setdown(void* gpu_data, PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL);

  detail::GpuState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::GpuState> state_;
};

}  // namespace corvane::host
