// Megapixels per second of one 1920x1080 frame: on the OpenCL backend through the simulated
// host's OpenCL device (device record made once, then one render per iteration, which waits
// for the queue), and on the CPU renderer in 32-bit float, with the same render record and an
// opaque input layer.
#include <benchmark/benchmark.h>

#include <vector>

#include "ACVCpuRenderer.h"
#include "ACVOpenCLBackend.h"
#include "BenchFrame.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/World.h"

namespace {

using corvane::host::GpuDevices;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::PixelValue;
using corvane::host::World;

using benchframe::countPixels;
using benchframe::frameInfo;
using benchframe::kHeight;
using benchframe::kWidth;

void BM_OpenCLFrame(benchmark::State& state) {
  Host host;
  const Host::Bind bind(host);
  GpuDevices gpu(host);
  state.SetLabel(gpu.device().name());
  PF_GPUDeviceSetupInput setupIn = {PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput setupOut = {nullptr};
  PF_GPUDeviceSetupExtra setupExtra = {&setupIn, &setupOut};
  if (ACVOpenCLDeviceSetup(host.inData(), nullptr, &setupExtra) != PF_Err_NONE ||
      setupOut.gpu_data == nullptr) {
    state.SkipWithError("OpenCL device set-up failed");
    return;
  }
  GpuWorld input(gpu, kWidth, kHeight);
  input.upload(std::vector<PixelValue>(static_cast<size_t>(kWidth) * static_cast<size_t>(kHeight),
                                       PixelValue{1.0f, 0.0f, 0.0f, 0.0f}));
  GpuWorld output(gpu, kWidth, kHeight);
  const ACVRenderInfo info = frameInfo();
  PF_SmartRenderInput renderIn = {};
  renderIn.gpu_data = setupOut.gpu_data;
  renderIn.what_gpu = PF_GPU_Framework_OPENCL;
  PF_SmartRenderExtra renderExtra = {&renderIn, nullptr};
  for (auto _ : state) {
    if (ACVOpenCLRender(host.inData(), nullptr, &renderExtra, output.get(), input.get(), info) !=
        PF_Err_NONE) {
      state.SkipWithError("the OpenCL render failed");
      break;
    }
  }
  countPixels(state);
  PF_GPUDeviceSetdownInput setdownIn = {setupOut.gpu_data, PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetdownExtra setdownExtra = {&setdownIn};
  ACVOpenCLDeviceSetdown(host.inData(), nullptr, &setdownExtra);
}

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
