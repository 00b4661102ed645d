#include "RenderLoop.h"

#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "FramePattern.h"
#include "GpuFrames.h"
#include "HostError.h"
#include "ImageFiles.h"
#include "ProgressBar.h"
#include "Scene.h"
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

std::string frameName(const FrameJob& frame) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%g",
                static_cast<double>(frame.time.value) / static_cast<double>(frame.time.scale));
  return "frame " + std::to_string(frame.number) + " at " + seconds + " s";
}

// Renders one frame into `output` with the plan's backend (`gpu` is set for a GPU backend);
// throws HostError, or std::runtime_error when the GPU does not take the frame.
void renderFrame(host::Host& host, const RenderPlan& plan, const FrameJob& frame,
                 host::World& output, host::World& input, GpuFrames* gpu) {
  host.setTime(frame.time.value, frame.time.step, frame.time.scale);
  output.fillBytes(0);
  switch (plan.backend) {
    case RenderBackend::kCpuSmart: {
      const host::FrameResult r = host.renderFrame(output.get(), input.get());
      if (r.preRenderErr != PF_Err_NONE) {
        throw HostError("smart pre-render of " + frameName(frame), r.preRenderErr, r.out);
      }
      if (r.err != PF_Err_NONE) {
        throw HostError("smart render of " + frameName(frame), r.err, r.out);
      }
      break;
    }
    case RenderBackend::kCpuLegacy: {
      const host::CommandResult r = host.legacyRender(output.get(), input.get());
      if (r.err != PF_Err_NONE) {
        throw HostError("legacy render of " + frameName(frame), r.err, r.out);
      }
      break;
    }
    case RenderBackend::kGpu:
      gpu->render(frameName(frame), output);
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
  if (options.frames) {
    for (long f = options.frames->first; f <= options.frames->last; ++f) {
      plan.frames.push_back(
          FrameJob{f, frameTime(f, options.fps), expandFramePattern(options.output, f)});
    }
  } else {
    const std::string seconds = options.timeSeconds.value_or(scene.timeSeconds.value_or("0"));
    FrameJob job;
    job.time = secondsTime(seconds, options.fps);
    job.number = frameAt(job.time);
    job.path = expandFramePattern(options.output, job.number);
    plan.frames.push_back(job);
  }
  return plan;
}

void renderFrames(host::Host& host, const RenderPlan& plan, const AlphaImage* inputAlpha,
                  std::ostream& progress) {
  const A_u_long n = static_cast<A_u_long>(plan.downsample);
  host.setLayerSize(plan.layerWidth, plan.layerHeight);
  host.setDownsample(PF_RationalScale{1, n}, PF_RationalScale{1, n});
  host::World output(formatOf(plan.depth), plan.outputWidth, plan.outputHeight);
  host::World input = makeInput(plan, inputAlpha);
  // The GPU device is set up before the first frame and set down after the last, or on the
  // way out of a failure.
  std::optional<GpuFrames> gpu;
  if (plan.backend == RenderBackend::kGpu) {
    gpu.emplace(host, openFramework(plan.gpuFramework), input, plan.outputWidth, plan.outputHeight);
  }
  {
    ProgressBar bar(progress, static_cast<long>(plan.frames.size()));
    long done = 0;
    bar.update(done);
    for (const FrameJob& frame : plan.frames) {
      renderFrame(host, plan, frame, output, input, gpu ? &*gpu : nullptr);
      writeImage(frame.path, rowsOf(output, plan.depth));
      bar.update(++done);
    }
  }
  if (gpu) {
    gpu->finish();
  }
}

}  // namespace corvane::driver
