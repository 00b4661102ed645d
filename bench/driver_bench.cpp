// Time per full-HD frame of the driver's two halves, on one thread each: the render through
// the loaded plug-in (smart pre-render, smart render) and the encoding of the rendered frame
// to its file (PNG for 8 and 16 bits, OpenEXR for 32). Encoding should take no longer than
// rendering.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <string>

#include "ImageFiles.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace {

using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::PixelValue;
using corvane::host::Plugin;
using corvane::host::World;

constexpr A_long kWidth = 1920;
constexpr A_long kHeight = 1080;

PixelFormat formatOf(int depth) {
  return depth == 8 ? PixelFormat::k8 : depth == 16 ? PixelFormat::k16 : PixelFormat::k32f;
}

float fullScale(int depth) { return depth == 8 ? 255.0f : depth == 16 ? 32768.0f : 1.0f; }

// A host with the plug-in loaded and its parameters declared, rendering at 1.5 s.
struct Frame {
  Plugin plugin{CORVANE_PLUGIN_WINDOWS};
  Host host{plugin};
  World input;
  World output;

  explicit Frame(int depth)
      : input(formatOf(depth), kWidth, kHeight), output(formatOf(depth), kWidth, kHeight) {
    host.calls().setRecordLimit(0);
    host.globalSetup();
    host.paramsSetup();
    host.setLayerSize(kWidth, kHeight);
    host.setTime(45, 1, 30);
    const float full = fullScale(depth);
    input.fill(PixelValue{full, full, full, full});
  }
  bool render() { return host.renderFrame(output.get(), input.get()).err == PF_Err_NONE; }
};

void BM_Render(benchmark::State& state) {
  Frame frame(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (!frame.render()) {
      state.SkipWithError("the render failed");
      break;
    }
  }
}

void BM_Encode(benchmark::State& state) {
  const int depth = static_cast<int>(state.range(0));
  Frame frame(depth);
  if (!frame.render()) {
    state.SkipWithError("the render failed");
    return;
  }
  const PF_EffectWorld* w = frame.output.get();
  const corvane::driver::PixelRows rows{w->width, w->height, depth,
                                        static_cast<const unsigned char*>(w->data), w->rowbytes};
  const std::string path =
      "/tmp/corvane-driver-bench-" + std::to_string(::getpid()) + (depth == 32 ? ".exr" : ".png");
  for (auto _ : state) {
    corvane::driver::writeImage(path, rows);
  }
  ::unlink(path.c_str());
}

BENCHMARK(BM_Render)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
