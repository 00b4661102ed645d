// The render loop: which frames go to which files, and rendering them through the host with
// the chosen backend.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

#include "DriverOptions.h"
#include "FrameTiming.h"
#include "ImageFiles.h"

namespace corvane::host {
class Host;
}

namespace corvane::driver {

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
  unsigned jobs = 1;         // frames rendered at once

  std::string output;                  // the output name; '#' runs stand for the frame number
  std::optional<FrameRange> sequence;  // frames first..last at `fps`
  int fps = 30;
  FrameJob single;  // without a sequence: the one frame

  long frameCount() const { return sequence ? sequence->count() : 1; }
  // Frame `index` (0-based) of the run, its name made when asked for.
  FrameJob frame(long index) const;
};

// Resolves sizes, times and file names: the command line first, then the scene, then the
// defaults. Throws SceneError for a scene time the host cannot hold, std::invalid_argument
// for an output name that cannot be made (too long, or a '#' name for a negative frame).
RenderPlan planRender(const DriverOptions& options, const Scene& scene);

// Makes sure before anything is rendered that the outputs of the first and the last frame can
// be written (PendingFile::check): their folders exist and take new files, their targets are
// not read-only or folders, and leave room for a temporary name. Throws as writing them would.
void checkOutputsWritable(const RenderPlan& plan);

// What a run holds at once, in bytes: what all frames share (the input layer, the decoded
// input alpha, the input on the GPU) and what each frame in flight adds (its output world,
// its GPU worlds, the image encoder's buffers).
struct RunMemory {
  std::uint64_t shared = 0;
  std::uint64_t perFrame = 0;
  std::uint64_t total(unsigned frames) const { return shared + perFrame * frames; }
};
RunMemory estimateRunMemory(const RenderPlan& plan, const std::optional<AlphaSize>& alpha);

// A run that needs more memory than it may have, refused before anything large is allocated.
class RunRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws RunRefused, with the sizes and the need in the message, when one frame at a time
// needs more than `budget` bytes. `budgetSource` names where the budget comes from ("the
// memory available", "--max-memory"); `alphaPath` names the input alpha image, if any.
void checkRunMemory(const RenderPlan& plan, const std::optional<AlphaSize>& alpha,
                    const std::string& alphaPath, std::uint64_t budget,
                    const std::string& budgetSource);

// How many frames may be in flight at once: at most `jobs`, and no more than `budget` holds.
unsigned framesInFlight(const RunMemory& need, std::uint64_t budget, unsigned jobs);

// The descriptors a run keeps free for what is not a frame in flight: the libraries' own
// files, the streams.
constexpr std::uint64_t kReservedDescriptors = 16;

// How many frames may be in flight with `available` more descriptors to open: each frame
// holds one (its temporary file) while it is written. At most `jobs`, never none.
unsigned framesForDescriptors(std::uint64_t available, unsigned jobs);

// Renders every frame of `plan` on `host` (parameters and layer data already set) and writes
// each image. `inputAlpha` (may be null) gives the input layer's alpha and size; otherwise the
// input is opaque and as large as the output. Progress of a sequence goes to `progress`,
// counting the frames whose files are in place: a bar when `progressOnTerminal`, else lines.
//
// With plan.jobs above 1, that many threads render frames at once on the one plug-in instance
// (which must declare threaded rendering), each command at its frame's own time, each thread
// into its own output world (on the GPU: on the one device set up, into GPU worlds of its
// own). Files are put in place in frame order, so names and bytes are those of a run on one
// thread. The first failing frame ends the run: the frames before it are written, no file of
// it or a later frame is left. A full disk too gives the files of a run on one thread: a frame
// that does not fit is written again, from then on one frame at a time, before it counts as
// failing.
//
// Throws HostError for a host error and std::runtime_error for a file that cannot be written
// or a GPU that cannot render (no device, the device declined, a frame not allowed on it).
void renderFrames(host::Host& host, const RenderPlan& plan, const AlphaImage* inputAlpha,
                  std::ostream& progress, bool progressOnTerminal);

}  // namespace corvane::driver
