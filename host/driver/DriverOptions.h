// The command line of corvane-render.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "FrameTiming.h"

namespace corvane::driver {

// How frames are rendered: the one switch every render goes through.
enum class RenderBackend {
  kCpuSmart,   // smart pre-render, smart render, delete of the pre-render data
  kCpuLegacy,  // the legacy render command
  kGpu,        // GPU device set-up once, then per frame smart pre-render and smart render on
               // the GPU under one of the host's GPU frameworks, GPU device set-down at the end
};

struct DriverOptions {
  std::string pluginPath;
  bool about = false;
  bool listParams = false;

  std::string output;        // -o: image file, '#' runs stand for the frame number
  std::optional<int> width;  // --size (else the scene's, else 1920x1080)
  std::optional<int> height;
  std::optional<std::string> timeSeconds;  // --time, decimal text
  std::optional<FrameRange> frames;        // --frames
  int fps = 30;
  int depth = 8;  // 32 with a GPU backend
  RenderBackend backend = RenderBackend::kCpuSmart;
  std::string gpuFramework;  // --gpu NAME
  int downsample = 1;
  std::vector<std::string> sets;  // --set "Name=value", in order
  std::string inputAlphaPath;
  std::string scenePath;
  std::optional<std::uint64_t> maxMemory;  // --max-memory (else the memory available)
  unsigned jobs = 1;                       // --jobs (default: the number of cores)

  bool render() const { return !output.empty(); }
};

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // a host error, a file that cannot be read or written
constexpr int kExitUsage = 2;    // a bad command line

// Parses the command line into `options`. Returns an exit code when the program should stop
// now (after --help or a bad command line, with the text written to `out` or `err`).
std::optional<int> parseOptions(int argc, const char* const* argv, DriverOptions& options,
                                std::ostream& out, std::ostream& err);

// Splits "Name=value" at its first '='; false when there is none or the name is empty.
bool splitAssignment(const std::string& text, std::string& name, std::string& value);

}  // namespace corvane::driver
