// What corvane-run does with a built plug-in, as a library that tests also call in-process: the
// host's commands in the host's order (About, global setup, parameter setup), a table of CPU
// frames rendered by smart render (commands 23 and 24) and legacy render (command 11) at 8, 16
// and 32 bits, each by a fresh effect instance, and one frame through a GPU framework (device
// set-up, GPU smart render, set-down). The same code runs the Linux plug-ins here and the
// Windows plug-in under Wine, so that their results can be compared byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::run {

// A rendered frame: its name (unique in a run), size, and its pixels row by row without row
// padding, as the world stores them (alpha, red, green, blue; 8-bit, 16-bit or float channels),
// or for a GPU frame as 32-bit floats in the same channel order.
struct Frame {
  std::string name;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bytes;
};

// A GPU render through a framework whose failure the run records instead of stopping at it:
// device set-up, then (when set-up made a device record) one render of the GPU frame, then
// set-down.
struct GpuTrial {
  std::string framework;      // "cuda"
  std::string note;           // the device's name, or why nothing was sent
  std::int32_t setupErr = 0;  // host error codes
  bool rendered = false;      // set-up made a record and the render command was sent
  std::int32_t renderErr = 0;
  std::string message;  // the render's return message
};

struct Run {
  std::string about;  // return_msg of the About command
  std::uint32_t version = 0;
  std::uint32_t outFlags = 0;
  std::uint32_t outFlags2 = 0;
  int paramCount = 0;  // the host's parameter list after parameter setup, the input included
  std::vector<Frame> frames;
  std::optional<Frame> gpuFrame;
  std::string gpuNote;  // the GPU device's name, or why there is no GPU frame
  std::optional<GpuTrial> gpuTrial;
};

// Loads the plug-in at `pluginPath` and runs everything above; the GPU frame through the host's
// framework `gpuFramework` ("opencl"; empty for none), and a GPU trial through the framework
// `trialFramework` ("cuda"; empty for none). A framework that has no device here leaves
// gpuFrame empty with the reason in gpuNote (a trial: nothing sent, the reason in its note).
// Throws std::runtime_error naming the command when the plug-in cannot be loaded or a command
// other than the trial's returns an error.
Run runPlugin(const std::string& pluginPath, const std::string& gpuFramework,
              const std::string& trialFramework = "");

}  // namespace corvane::run
