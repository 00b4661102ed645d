// The simulated host's OpenCL framework (framework 1) on its OpenCLDevice: GetDeviceInfo hands
// over the platform, device, context and queue; GPU world memory is an OpenCL buffer.
#pragma once

#include <memory>

#include "corvane/host/GpuFramework.h"
#include "corvane/host/OpenCLDevice.h"

namespace corvane::host {

class OpenCLFramework final : public GpuFramework {
 public:
  // On the first OpenCL device (throws std::runtime_error when there is none), or on `device`.
  OpenCLFramework();
  explicit OpenCLFramework(std::shared_ptr<OpenCLDevice> device);

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_OPENCL; }
  std::string name() const override { return "opencl"; }
  std::string deviceName() const override { return device_->name(); }
  PF_GPUDeviceInfo deviceObjects() const override;
  void* allocate(std::size_t bytes, const void* initial) override;
  void release(void* memory) override;
  void upload(void* memory, const void* bytes, std::size_t size) override;
  void download(void* memory, void* bytes, std::size_t size) override;

  OpenCLDevice& device() const { return *device_; }

 private:
  std::shared_ptr<OpenCLDevice> device_;
};

}  // namespace corvane::host
