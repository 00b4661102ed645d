// Megapixels per second of the CPU renderer: one 1920x1080 frame per iteration, with an input
// layer of the same format, through the simulated host's worlds and world suite.
#include <benchmark/benchmark.h>

#include "ACVCpuRenderer.h"
#include "BenchFrame.h"
#include "corvane/host/Host.h"
#include "corvane/host/World.h"

namespace {

using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::PixelValue;
using corvane::host::World;

using benchframe::kHeight;
using benchframe::kWidth;

void renderFrame(benchmark::State& state, PixelFormat format, float fullAlpha) {
  Host host;
  const ACVRenderInfo info = benchframe::frameInfo();
  World input(format, kWidth, kHeight);
  input.fill(PixelValue{fullAlpha, 0.0f, 0.0f, 0.0f});
  World output(format, kWidth, kHeight);
  for (auto _ : state) {
    const PF_Err err = renderCpuWorld(host.inData(), nullptr, output.get(), input.get(), info);
    if (err != PF_Err_NONE) {
      state.SkipWithError("the renderer failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  benchframe::countPixels(state);
}

void BM_Render8(benchmark::State& state) { renderFrame(state, PixelFormat::k8, 255.0f); }
void BM_Render16(benchmark::State& state) { renderFrame(state, PixelFormat::k16, 32768.0f); }
void BM_RenderFloat(benchmark::State& state) { renderFrame(state, PixelFormat::k32f, 1.0f); }

BENCHMARK(BM_Render8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderFloat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
