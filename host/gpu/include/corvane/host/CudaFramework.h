// The simulated host's CUDA framework (framework 3) on one device of the CUDA runtime, which
// here is the stand-in of platform/cuda: GetDeviceInfo hands over the device ordinal as
// devicePV and a stream the host made on the device as command_queuePV (no platform, no
// context); GPU world memory is device memory; before each GPU render command the host makes
// the device current on the rendering thread.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>
#include <optional>

#include "corvane/host/GpuFramework.h"

namespace corvane::host {

class CudaFramework final : public GpuFramework {
 public:
  // On device `ordinal`, with a stream of its own there. Throws std::runtime_error naming the
  // CUDA call and the runtime's text when the device or the stream cannot be had.
  explicit CudaFramework(int ordinal = 0);
  ~CudaFramework() override;  // destroys the stream
  CudaFramework(const CudaFramework&) = delete;
  CudaFramework& operator=(const CudaFramework&) = delete;

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_CUDA; }
  std::string name() const override { return "cuda"; }
  std::string deviceName() const override;
  PF_GPUDeviceInfo deviceObjects() const override;
  void* allocate(std::size_t bytes, const void* initial) override;
  void release(void* memory) override;
  void upload(void* memory, const void* bytes, std::size_t size) override;
  // After the work queued on the device (the host's stream included).
  void download(void* memory, void* bytes, std::size_t size) override;
  // Makes the device current on the calling thread (cudaSetDevice).
  void beforeRenderCommand() override;

  int ordinal() const { return ordinal_; }
  cudaStream_t stream() const { return stream_; }

  // For tests: the value handed over as devicePV instead of the ordinal (a device value
  // the effect must refuse, for example), or the ordinal again with std::nullopt. Change
  // only while no command runs.
  void handOverDeviceValue(std::optional<std::uintptr_t> value) { deviceValue_ = value; }

 private:
  int ordinal_;
  cudaStream_t stream_ = nullptr;
  std::optional<std::uintptr_t> deviceValue_;
};

}  // namespace corvane::host
