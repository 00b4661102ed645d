// The simulated host's Metal framework (framework 2) on the Metal stand-in (platform/metal): a
// device of its own, as a rule a command queue of its own, and GPU world memory as Metal
// buffers. GetDeviceInfo hands over the device as devicePV and the queue as command_queuePV
// (null when the host has none). The host talks to them by messages, as on macOS.
#pragma once

#include <objc/objc.h>

#include "corvane/host/GpuFramework.h"

namespace corvane::host {

class MetalFramework final : public GpuFramework {
 public:
  struct Options {
    bool commandQueue = true;  // whether the host has a command queue for the device
  };

  // Throws std::runtime_error when no device or queue can be made.
  MetalFramework();
  explicit MetalFramework(const Options& options);
  ~MetalFramework() override;  // gives back the queue and the device
  MetalFramework(const MetalFramework&) = delete;
  MetalFramework& operator=(const MetalFramework&) = delete;

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_METAL; }
  std::string name() const override { return "metal"; }
  std::string deviceName() const override;
  PF_GPUDeviceInfo deviceObjects() const override;
  // A buffer of `bytes` bytes (shared storage) holding `initial`.
  void* allocate(std::size_t bytes, const void* initial) override;
  void release(void* memory) override;
  // Both first wait for the device's queues (waitForQueues).
  void upload(void* memory, const void* bytes, std::size_t size) override;
  void download(void* memory, void* bytes, std::size_t size) override;

  id device() const { return device_; }
  id queue() const { return queue_; }  // null when the host has none

  // Returns once the device's queues have run everything committed to them so far: the host's
  // queue by committing a command buffer of its own and waiting for it, as a host does; a
  // queue that the effect made itself, which the host cannot message, through the stand-in.
  void waitForQueues() const;

 private:
  id device_ = nullptr;
  id queue_ = nullptr;
};

}  // namespace corvane::host
