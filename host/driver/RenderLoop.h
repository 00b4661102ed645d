// The render loop: which frames go to which files, and rendering them through the host with
// the chosen backend.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "DriverOptions.h"
#include "FrameTiming.h"

namespace corvane::host {
class Host;
}

namespace corvane::driver {

struct AlphaImage;
struct Scene;

struct FrameJob {
  long number = 0;  // the frame number put into the file name
  HostTime time;
  std::string path;
};

struct RenderPlan {
  int layerWidth = 1920;  // full resolution
  int layerHeight = 1080;
  int downsample = 1;
  int outputWidth = 1920;  // the output world: the layer at 1/downsample, rounded up
  int outputHeight = 1080;
  int depth = 8;
  RenderBackend backend = RenderBackend::kCpuSmart;
  std::string gpuFramework;  // with RenderBackend::kGpu: the host's framework, by name
  std::vector<FrameJob> frames;
};

// Resolves sizes, times and file names: the command line first, then the scene, then the
// defaults. Throws std::invalid_argument for a time the host cannot hold.
RenderPlan planRender(const DriverOptions& options, const Scene& scene);

// Renders every frame of `plan` on `host` (parameters and layer data already set) and writes
// each image. `inputAlpha` (may be null) gives the input layer's alpha and size; otherwise the
// input is opaque and as large as the output. Progress of a sequence goes to `progress`.
// Throws HostError for a host error and std::runtime_error for a file that cannot be written
// or a GPU that cannot render (no device, the device declined, a frame not allowed on it).
void renderFrames(host::Host& host, const RenderPlan& plan, const AlphaImage* inputAlpha,
                  std::ostream& progress);

}  // namespace corvane::driver
