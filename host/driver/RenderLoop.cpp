#include "RenderLoop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FramePattern.h"
#include "GpuFrames.h"
#include "HostError.h"
#include "ImageFiles.h"
#include "PendingFile.h"
#include "ProgressBar.h"
#include "RelativeCheck.h"
#include "RunLimits.h"
#include "Scene.h"
#include "UserText.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"

namespace corvane::driver {
namespace {

host::PixelFormat formatOf(int depth) {
  return depth == 8    ? host::PixelFormat::k8
         : depth == 16 ? host::PixelFormat::k16
                       : host::PixelFormat::k32f;
}

float fullScale(host::PixelFormat format) {
  return format == host::PixelFormat::k8    ? 255.0f
         : format == host::PixelFormat::k16 ? 32768.0f
                                            : 1.0f;
}

// The input layer: white, with the image's alpha or opaque.
host::World makeInput(const RenderPlan& plan, const AlphaImage* alpha) {
  const host::PixelFormat format = formatOf(plan.depth);
  const float full = fullScale(format);
  if (alpha == nullptr) {
    host::World world(format, plan.outputWidth, plan.outputHeight);
    world.fill(host::PixelValue{full, full, full, full});
    return world;
  }
  host::World world(format, alpha->width, alpha->height);
  const float* a = alpha->alpha.data();
  for (int y = 0; y < alpha->height; ++y) {
    for (int x = 0; x < alpha->width; ++x) {
      world.setValue(x, y, host::PixelValue{*a++ * full, full, full, full});
    }
  }
  return world;
}

// The time in seconds, for messages.
std::string timeText(const HostTime& time) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g",
                static_cast<double>(time.value) / static_cast<double>(time.scale));
  return seconds;
}

std::string frameName(const FrameJob& frame) {
  return "frame " + std::to_string(frame.number) + " at " + timeText(frame.time) + " s";
}

bool relativePositionOn(const host::Host& host) {
  const int index = host.paramIndex("Relative Position");
  return index >= 0 && host.declaredParam(index).param_type == PF_Param_CHECKBOX &&
         host.checkboxValue(index);
}

// What one rendering thread renders into: its own output world (and, on the GPU, its own
// output on the device) from the input all threads share.
struct FrameTarget {
  host::World output;
  host::World& input;  // only read by the effect
  GpuFrames* gpu = nullptr;
  std::unique_ptr<host::GpuWorld> gpuOutput;
};

void renderFrameOn(host::Host& host, const RenderPlan& plan, const FrameJob& frame,
                   FrameTarget& target);

// Renders one frame into `target` with the plan's backend, at the frame's own time; throws
// HostError, or std::runtime_error when the GPU does not take the frame. The effect answers
// a relative position it cannot compute with error 516 alone; the message then says what in
// the layer's data stands in the way.
void renderFrame(host::Host& host, const RenderPlan& plan, const FrameJob& frame,
                 FrameTarget& target) {
  try {
    renderFrameOn(host, plan, frame, target);
  } catch (const HostError& e) {
    if (e.code() != PF_Err_BAD_CALLBACK_PARAM || !relativePositionOn(host)) {
      throw;
    }
    const std::string problem = relativeOffsetProblem(host);
    if (problem.empty()) {
      throw;
    }
    throw HostError(e, "; Relative Position cannot place the gradient: " + problem);
  }
}

void renderFrameOn(host::Host& host, const RenderPlan& plan, const FrameJob& frame,
                   FrameTarget& target) {
  target.output.fillBytes(0);
  switch (plan.backend) {
    case RenderBackend::kCpuSmart: {
      host::FrameArgs args;
      args.time = frame.time.value;
      const host::FrameResult r = host.renderFrame(target.output.get(), target.input.get(), args);
      if (r.preRenderErr != PF_Err_NONE) {
        throw HostError("smart pre-render of " + frameName(frame), r.preRenderErr, r.out);
      }
      if (r.err != PF_Err_NONE) {
        throw HostError("smart render of " + frameName(frame), r.err, r.out);
      }
      break;
    }
    case RenderBackend::kCpuLegacy: {
      const host::CommandResult r =
          host.legacyRender(target.output.get(), target.input.get(), frame.time.value);
      if (r.err != PF_Err_NONE) {
        throw HostError("legacy render of " + frameName(frame), r.err, r.out);
      }
      break;
    }
    case RenderBackend::kGpu:
      target.gpu->render(frameName(frame), frame.time.value, *target.gpuOutput, target.output);
      break;
  }
}

PixelRows rowsOf(const host::World& world, int depth) {
  const PF_EffectWorld* w = world.get();
  PixelRows rows;
  rows.width = w->width;
  rows.height = w->height;
  rows.depth = depth;
  rows.data = static_cast<const unsigned char*>(w->data);
  rows.rowBytes = w->rowbytes;
  return rows;
}

// The GPU framework to render on, with a message that names it when it has no device here.
std::shared_ptr<host::GpuFramework> openFramework(const std::string& name) {
  try {
    return host::openGpuFramework(name);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("no " + name + " device to render on: " + e.what());
  }
}

// Frame number of a single frame at `time`: the whole frames elapsed at the frame rate.
long frameAt(const HostTime& time) {
  const long v = time.value;
  const long step = time.step;
  return v >= 0 ? v / step : -((-v + step - 1) / step);
}

}  // namespace

FrameJob RenderPlan::frame(long index) const {
  if (!sequence) {
    return single;
  }
  const long number = sequence->first + index;
  return FrameJob{number, frameTime(number, fps), expandFramePattern(output, number)};
}

RenderPlan planRender(const DriverOptions& options, const Scene& scene) {
  RenderPlan plan;
  plan.layerWidth = options.width.value_or(scene.width.value_or(1920));
  plan.layerHeight = options.height.value_or(scene.height.value_or(1080));
  plan.downsample = options.downsample;
  plan.outputWidth = (plan.layerWidth + plan.downsample - 1) / plan.downsample;
  plan.outputHeight = (plan.layerHeight + plan.downsample - 1) / plan.downsample;
  plan.depth = options.depth;
  plan.backend = options.backend;
  plan.gpuFramework = options.gpuFramework;
  plan.output = options.output;
  plan.fps = options.fps;
  long longest = 0;  // the frame number with the most digits
  if (options.frames) {
    plan.sequence = options.frames;
    longest = options.frames->last;
  } else {
    FrameJob& job = plan.single;
    if (options.timeSeconds) {
      job.time = secondsTime(*options.timeSeconds, options.fps);
    } else {
      const std::string seconds = scene.timeSeconds.value_or("0");
      try {
        job.time = secondsTime(seconds, options.fps);
      } catch (const std::invalid_argument& e) {
        throw SceneError(options.scenePath + ": /time: " + e.what());
      }
    }
    job.number = frameAt(job.time);
    if (job.number < 0 && hasFramePattern(options.output)) {
      throw std::invalid_argument(
          "-o: the time " + timeText(job.time) + " s is frame " + std::to_string(job.number) +
          ", and '#' stands for frame numbers from 0: render a time from 0 on, or give a name "
          "without '#'");
    }
    longest = job.number;
  }
  const std::string longestName = expandFramePattern(options.output, longest);
  const std::string problem = outputNameProblem(longestName);
  if (!problem.empty()) {
    throw std::invalid_argument("-o: " + problem);
  }
  if (!options.frames) {
    plan.single.path = longestName;
  }
  return plan;
}

void checkOutputsWritable(const RenderPlan& plan) {
  const std::string first = plan.frame(0).path;
  const std::string last = plan.frame(plan.frameCount() - 1).path;
  PendingFile::check(first);
  if (last != first) {
    PendingFile::check(last);
  }
}

namespace {

std::uint64_t worldBytes(long width, long height, int depth) {
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
         static_cast<std::uint64_t>(depth / 2);  // four channels of depth / 8 bytes
}

}  // namespace

RunMemory estimateRunMemory(const RenderPlan& plan, const std::optional<AlphaSize>& alpha) {
  const long inputWidth = alpha ? alpha->width : plan.outputWidth;
  const long inputHeight = alpha ? alpha->height : plan.outputHeight;
  RunMemory need;
  need.shared = worldBytes(inputWidth, inputHeight, plan.depth);
  if (alpha) {
    // The decoded rows and the alpha values (floats) beside the input world.
    need.shared += alpha->decodeBytes + worldBytes(inputWidth, inputHeight, 8);
  }
  need.perFrame = worldBytes(plan.outputWidth, plan.outputHeight, plan.depth) +
                  imageWriterBytes(plan.outputWidth, plan.outputHeight, plan.depth);
  if (plan.backend == RenderBackend::kGpu) {
    // The input on the device and its upload; the output on the device and its download.
    need.shared += 2 * worldBytes(inputWidth, inputHeight, 32);
    need.perFrame += 2 * worldBytes(plan.outputWidth, plan.outputHeight, 32);
  }
  return need;
}

void checkRunMemory(const RenderPlan& plan, const std::optional<AlphaSize>& alpha,
                    const std::string& alphaPath, std::uint64_t budget,
                    const std::string& budgetSource) {
  const std::uint64_t need = estimateRunMemory(plan, alpha).total(1);
  if (need <= budget) {
    return;
  }
  std::string what = std::to_string(plan.outputWidth) + "x" + std::to_string(plan.outputHeight) +
                     " at " + std::to_string(plan.depth) + " bits";
  if (plan.downsample > 1) {
    what += " (" + std::to_string(plan.layerWidth) + "x" + std::to_string(plan.layerHeight) +
            " at 1/" + std::to_string(plan.downsample) + ")";
  }
  if (plan.backend == RenderBackend::kGpu) {
    what += " on the GPU";
  }
  if (alpha) {
    what += " with the " + std::to_string(alpha->width) + "x" + std::to_string(alpha->height) +
            " input alpha " + quotedText(alphaPath);
  }
  throw RunRefused(what + " needs " + formatBytes(need) + ", more than the " + formatBytes(budget) +
                   " " + budgetSource);
}

namespace {

// The frames of a run handed out in order to the rendering threads and put in place in order:
// a frame's file replaces its target only after every earlier frame's did, so the files of a
// run that fails are those of the frames before the failing one, as when they render one after
// the other.
//
// A full disk is the one failure that depends on the other frames in flight: their temporary
// files take room that a run of one frame at a time would not. A frame whose file did not fit
// ("out of space") therefore does not end the run at once. The queue hands out no new frame,
// lets the frames in flight end, drops every file of that frame and the later ones (their
// frames are rendered again), and continues from that frame one frame at a time: each is
// written while every earlier one is in place and no other temporary file exists, exactly as
// with --jobs 1, and a frame that is out of space then really does not fit and ends the run.
class FrameQueue {
 public:
  FrameQueue(long count, long window, ProgressBar& bar)
      : count_(count), window_(window), bar_(bar) {}

  // The next frame to render, or -1 when there is none (all handed out, or a failure).
  long take() {
    std::unique_lock<std::mutex> lock(mutex_);
    // A bounded number of finished frames may wait for an earlier one; while the frames in
    // flight drain after an out-of-space, none is handed out.
    changed_.wait(lock, [&] {
      return failed_ || (!draining() && (next_ >= count_ || next_ < committed_ + window_));
    });
    if (failed_ || next_ >= count_) {
      return -1;
    }
    inFlight_.insert(next_);
    return next_++;
  }

  // Frame `index` is written: it and every waiting frame after it whose turn has come are put
  // in place.
  void finished(long index, std::unique_ptr<PendingFile> file) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(index);
    if (index < redoFrom_) {
      ready_[index] = std::move(file);
      commitReady();
    } else {
      file.reset();  // dropped now: its room must be free before the run goes on
    }
    settle();
  }

  // Frame `index` was not written for want of room: see the class comment.
  void outOfSpace(long index, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(index);
    if (alone_) {
      failLocked(index, std::move(error));
    } else {
      redo(index);
    }
    settle();
  }

  // Frame `index` failed: no frame from it on is put in place, no new frame is handed out.
  void failed(long index, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(index);
    if (index < redoFrom_) {
      failLocked(index, std::move(error));
    }
    settle();
  }

  // After every thread is done: drops the files that were not put in place and throws the
  // failure of the earliest failing frame.
  void finish() {
    ready_.clear();
    if (error_) {
      std::rethrow_exception(error_);
    }
  }

 private:
  static constexpr long kNone = std::numeric_limits<long>::max();

  bool draining() const { return redoFrom_ != kNone; }

  void failLocked(long index, std::exception_ptr error) {
    if (!failed_ || index < failedIndex_) {
      failed_ = true;
      failedIndex_ = index;
      error_ = std::move(error);
    }
  }

  // Frames from `index` on are rendered again, one at a time: their files are dropped, and a
  // failure of one of them counts no more (it comes again, in order).
  void redo(long index) {
    redoFrom_ = std::min(redoFrom_, index);
    ready_.erase(ready_.lower_bound(redoFrom_), ready_.end());
    if (failed_ && failedIndex_ >= redoFrom_) {
      failed_ = false;
      error_ = nullptr;
    }
  }

  // Puts the waiting frames in place whose turn has come.
  void commitReady() {
    while (!ready_.empty() && ready_.begin()->first == committed_ &&
           (!failed_ || committed_ < failedIndex_)) {
      try {
        ready_.begin()->second->commit();
      } catch (const FileWriteError& e) {
        if (!e.outOfSpace() || alone_) {
          failLocked(committed_, std::current_exception());
          break;
        }
        redo(committed_);  // also drops this frame's file
        break;
      } catch (...) {
        failLocked(committed_, std::current_exception());
        break;
      }
      ready_.erase(ready_.begin());
      ++committed_;
      bar_.update(committed_);
    }
  }

  // Once the frames in flight have ended after an out-of-space, the run goes on from the
  // first frame that did not fit, one frame at a time.
  void settle() {
    if (draining() && inFlight_.empty()) {
      next_ = redoFrom_;
      redoFrom_ = kNone;
      alone_ = true;
      window_ = 1;
    }
    changed_.notify_all();
  }

  const long count_;
  long window_;
  ProgressBar& bar_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long next_ = 0;
  long committed_ = 0;
  std::set<long> inFlight_;  // handed out, not yet reported
  std::map<long, std::unique_ptr<PendingFile>> ready_;
  bool failed_ = false;
  long failedIndex_ = 0;
  std::exception_ptr error_;
  long redoFrom_ = kNone;  // while draining: the first frame to render again
  bool alone_ = false;     // one frame at a time, after an out-of-space
};

}  // namespace

unsigned framesInFlight(const RunMemory& need, std::uint64_t budget, unsigned jobs) {
  if (need.perFrame == 0 || need.total(1) > budget) {
    return 1;
  }
  const std::uint64_t fit = (budget - need.shared) / need.perFrame;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs, fit)));
}

unsigned framesForDescriptors(std::uint64_t available, unsigned jobs) {
  const std::uint64_t fit = available > kReservedDescriptors ? available - kReservedDescriptors : 0;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(jobs, fit)));
}

void renderFrames(host::Host& host, const RenderPlan& plan, const AlphaImage* inputAlpha,
                  std::ostream& progress, bool progressOnTerminal) {
  const A_u_long n = static_cast<A_u_long>(plan.downsample);
  host.setLayerSize(plan.layerWidth, plan.layerHeight);
  host.setDownsample(PF_RationalScale{1, n}, PF_RationalScale{1, n});
  // The time base of the run; every render command carries its frame's own time.
  const FrameJob first = plan.frame(0);
  host.setTime(first.time.value, first.time.step, first.time.scale);
  host::World input = makeInput(plan, inputAlpha);
  // The GPU device is set up before the first frame and set down after the last, or on the
  // way out of a failure.
  std::optional<GpuFrames> gpu;
  if (plan.backend == RenderBackend::kGpu) {
    gpu.emplace(host, openFramework(plan.gpuFramework), input, plan.outputWidth, plan.outputHeight);
  }
  const long count = plan.frameCount();
  const unsigned threads =
      static_cast<unsigned>(std::clamp<long>(static_cast<long>(plan.jobs), 1, count));
  {
    ProgressBar bar(progress, count, progressOnTerminal);
    bar.update(0);
    FrameQueue queue(count, 4 * static_cast<long>(threads), bar);
    const auto work = [&] {
      std::optional<FrameTarget> target;
      try {
        target.emplace(
            FrameTarget{host::World(formatOf(plan.depth), plan.outputWidth, plan.outputHeight),
                        input, gpu ? &*gpu : nullptr, nullptr});
        if (gpu) {
          target->gpuOutput = gpu->makeOutput();
        }
      } catch (...) {
        queue.failed(0, std::current_exception());
        return;
      }
      for (long index = queue.take(); index >= 0; index = queue.take()) {
        try {
          const FrameJob frame = plan.frame(index);
          renderFrame(host, plan, frame, *target);
          auto file = std::make_unique<PendingFile>(frame.path);
          writeImage(*file, rowsOf(target->output, plan.depth));
          file->close();
          queue.finished(index, std::move(file));
        } catch (const FileWriteError& e) {
          if (e.outOfSpace()) {
            queue.outOfSpace(index, std::current_exception());
          } else {
            queue.failed(index, std::current_exception());
          }
        } catch (...) {
          queue.failed(index, std::current_exception());
        }
      }
    };
    if (threads == 1) {
      work();
    } else {
      std::vector<std::thread> pool;
      for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(work);
      }
      for (std::thread& thread : pool) {
        thread.join();
      }
    }
    queue.finish();
  }
  if (gpu) {
    gpu->finish();
  }
}

}  // namespace corvane::driver
