// Frames rendered on the GPU under one of the simulated host's GPU frameworks, on its device:
// GPU device set-up before the first frame, per frame smart pre-render and smart render on the
// GPU with GPU worlds for input and output, GPU device set-down at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "aesdk/aesdk.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"

namespace corvane::host {
class Host;
class World;
}  // namespace corvane::host

namespace corvane::driver {

class GpuFrames {
 public:
  // Offers `framework`'s device to the plug-in with GPU device set-up (command 32) and copies
  // `input` (a CPU world, any format) into a GPU world; the output GPU world is
  // `outputWidth` x `outputHeight`. Throws std::runtime_error when the plug-in declines the
  // device (no GPU data), HostError when set-up fails; the device is set down before the
  // throw when it was set up.
  GpuFrames(host::Host& host, std::shared_ptr<host::GpuFramework> framework,
            const host::World& input, A_long outputWidth, A_long outputHeight);
  // Sends GPU device set-down unless finish() did; its error is dropped, since only a failure
  // leaves the device unfinished.
  ~GpuFrames();
  GpuFrames(const GpuFrames&) = delete;
  GpuFrames& operator=(const GpuFrames&) = delete;

  // Renders the frame at the host's current time: smart pre-render (command 23) with the
  // framework's what_gpu, then smart render on the GPU (command 31), and copies the result into
  // `output`, a 32-bit float CPU world of the output size. `frame` names the frame in
  // messages. Throws HostError, or std::runtime_error when pre-render does not allow the GPU.
  void render(const std::string& frame, host::World& output);

  // Sends GPU device set-down (command 33). Throws HostError.
  void finish();

 private:
  host::CommandResult setDown();

  host::Host& host_;
  host::GpuDevices devices_;
  PF_GPU_Framework framework_;
  void* gpuData_ = nullptr;
  bool setUp_ = false;
  std::optional<host::GpuWorld> input_;
  std::optional<host::GpuWorld> output_;
};

}  // namespace corvane::driver
