// Megapixels per second of the CPU renderer: one 1920x1080 frame per iteration, with an input
// layer of the same format, through the simulated host's worlds and world suite. Each depth
// runs on the scalar path (the reference) and on the eight-pixel paths this processor has,
// side by side in one run, so that their rates can be compared directly.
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

void renderFrame(benchmark::State& state, PixelFormat format, float fullAlpha, CpuRenderPath path) {
  if (!cpuRenderPathAvailable(path)) {
    state.SkipWithError("this path does not run here");
    return;
  }
  Host host;
  const ACVRenderInfo info = benchframe::frameInfo();
  World input(format, kWidth, kHeight);
  input.fill(PixelValue{fullAlpha, 0.0f, 0.0f, 0.0f});
  World output(format, kWidth, kHeight);
  for (auto _ : state) {
    const PF_Err err =
        renderCpuWorld(host.inData(), nullptr, output.get(), input.get(), info, path);
    if (err != PF_Err_NONE) {
      state.SkipWithError("the renderer failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  benchframe::countPixels(state);
}

void BM_Render8(benchmark::State& state, CpuRenderPath path) {
  renderFrame(state, PixelFormat::k8, 255.0f, path);
}
void BM_Render16(benchmark::State& state, CpuRenderPath path) {
  renderFrame(state, PixelFormat::k16, 32768.0f, path);
}
void BM_RenderFloat(benchmark::State& state, CpuRenderPath path) {
  renderFrame(state, PixelFormat::k32f, 1.0f, path);
}

BENCHMARK_CAPTURE(BM_Render8, Scalar, CpuRenderPath::kScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render8, LanesLibraryExp, CpuRenderPath::kLanesLibraryExp)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render8, LanesVectorExp, CpuRenderPath::kLanesVectorExp)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render16, Scalar, CpuRenderPath::kScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render16, LanesLibraryExp, CpuRenderPath::kLanesLibraryExp)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render16, LanesVectorExp, CpuRenderPath::kLanesVectorExp)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFloat, Scalar, CpuRenderPath::kScalar)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFloat, LanesLibraryExp, CpuRenderPath::kLanesLibraryExp)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderFloat, LanesVectorExp, CpuRenderPath::kLanesVectorExp)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
