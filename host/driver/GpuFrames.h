// Frames rendered on the GPU under one of the simulated host's GPU frameworks, on its device:
// GPU device set-up before the first frame, per frame smart pre-render and smart render on the
// GPU with GPU worlds for input and output, GPU device set-down at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
  // `input` (a CPU world, any format) into a GPU world; output GPU worlds are `outputWidth` x
  // `outputHeight`. Throws std::runtime_error when the plug-in declines the device (no GPU
  // data), HostError when set-up fails; the device is set down before the throw when it was
  // set up.
  GpuFrames(host::Host& host, std::shared_ptr<host::GpuFramework> framework,
            const host::World& input, A_long outputWidth, A_long outputHeight);
  // Sends GPU device set-down unless finish() did; its error is dropped, since only a failure
  // leaves the device unfinished.
  ~GpuFrames();
  GpuFrames(const GpuFrames&) = delete;
  GpuFrames& operator=(const GpuFrames&) = delete;

  // An output world on the device, one per rendering thread: the threads share the device's
  // set-up record (its GPU data) and the input world, and render into worlds of their own.
  std::unique_ptr<host::GpuWorld> makeOutput();

  // Renders the frame at `time` (current_time in the host's time base): smart pre-render
  // (command 23) with the framework's what_gpu, then smart render on the GPU (command 31)
  // into `target` (from makeOutput), and copies the result into `output`, a 32-bit float CPU
  // world of the output size. `frame` names the frame in messages. Throws HostError, or
  // std::runtime_error when pre-render does not allow the GPU. Several threads may render at
  // once, each into its own `target` and `output`.
  void render(const std::string& frame, A_long time, host::GpuWorld& target, host::World& output);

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
  A_long outputWidth_ = 0;
  A_long outputHeight_ = 0;
};

}  // namespace corvane::driver
