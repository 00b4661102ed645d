// Megapixels per second of one 1920x1080 frame rendered through a loaded plug-in on each GPU
// framework of the simulated host (device set-up once, then per iteration smart pre-render and
// smart render on the GPU, which waits for the device), beside the CPU renderer in 32-bit
// float with the same settings and an opaque input layer.
//
// CUDA runs on the CUDA runtime stand-in, whose launch runs the kernel's CUDA text compiled for
// the CPU on one thread per stream: its time is that of the backend's path (suites, checks,
// launch, synchronisation) plus a CPU run of the kernel, not the speed of any GPU.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ACVCpuRenderer.h"
#include "BenchFrame.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace {

using corvane::host::FrameArgs;
using corvane::host::GpuDevices;
using corvane::host::GpuTarget;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::PixelValue;
using corvane::host::Plugin;
using corvane::host::World;

using benchframe::countPixels;
using benchframe::frameInfo;
using benchframe::kHeight;
using benchframe::kWidth;

// `framework` on the host's device, through the plug-in at `pluginPath`.
void gpuFrame(benchmark::State& state, const std::string& framework, const char* pluginPath) {
  const Plugin plugin(pluginPath);
  Host host(plugin);
  host.setLayerSize(kWidth, kHeight);
  host.setTime(30, 1, 24);
  if (host.globalSetup().err != PF_Err_NONE || host.paramsSetup().err != PF_Err_NONE) {
    state.SkipWithError("the plug-in did not set up");
    return;
  }
  GpuDevices gpu(host, corvane::host::openGpuFramework(framework));
  state.SetLabel(gpu.framework().deviceName());
  const corvane::host::GpuSetupResult setup = gpu.setup();
  if (setup.err != PF_Err_NONE || setup.gpu_data == nullptr) {
    state.SkipWithError("GPU device set-up failed");
    return;
  }
  {
    GpuWorld input(gpu, kWidth, kHeight);
    input.upload(std::vector<PixelValue>(static_cast<size_t>(kWidth) * static_cast<size_t>(kHeight),
                                         PixelValue{1.0f, 0.0f, 0.0f, 0.0f}));
    GpuWorld output(gpu, kWidth, kHeight);
    FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.gpu = GpuTarget{gpu.framework().framework(), 0, setup.gpu_data};
    for (auto _ : state) {
      if (host.renderFrame(output.get(), input.get(), args).err != PF_Err_NONE) {
        state.SkipWithError("the GPU render failed");
        break;
      }
    }
  }
  countPixels(state);
  gpu.setdown(setup.gpu_data);
}

void BM_OpenCLFrame(benchmark::State& state) { gpuFrame(state, "opencl", CORVANE_PLUGIN_WINDOWS); }

#if defined(CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED)
// The backend's path on the runtime stand-in (a CPU run of the kernel), not GPU speed.
void BM_CudaFrameOnTheRuntimeStandIn(benchmark::State& state) {
  gpuFrame(state, "cuda", CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED);
}
BENCHMARK(BM_CudaFrameOnTheRuntimeStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_CpuFloatFrame(benchmark::State& state) {
  Host host;
  World input(PixelFormat::k32f, kWidth, kHeight);
  input.fill(PixelValue{1.0f, 0.0f, 0.0f, 0.0f});
  World output(PixelFormat::k32f, kWidth, kHeight);
  const ACVRenderInfo info = frameInfo();
  for (auto _ : state) {
    if (renderCpuWorld(host.inData(), nullptr, output.get(), input.get(), info) != PF_Err_NONE) {
      state.SkipWithError("the CPU render failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countPixels(state);
}

BENCHMARK(BM_OpenCLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpuFloatFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
