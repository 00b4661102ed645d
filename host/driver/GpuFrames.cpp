#include "GpuFrames.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "HostError.h"
#include "corvane/host/Host.h"
#include "corvane/host/World.h"

namespace corvane::driver {
namespace {

constexpr A_u_long kDeviceIndex = 0;  // the host's one GPU device

std::string frameworkTitle(PF_GPU_Framework framework) {
  switch (framework) {
    case PF_GPU_Framework_OPENCL:
      return "OpenCL";
    case PF_GPU_Framework_METAL:
      return "Metal";
    case PF_GPU_Framework_CUDA:
      return "CUDA";
    default:
      return "GPU";
  }
}

PF_LRect rectOf(const PF_EffectWorld& world) {
  return PF_LRect{world.origin_x, world.origin_y, world.origin_x + world.width,
                  world.origin_y + world.height};
}

}  // namespace

GpuFrames::GpuFrames(host::Host& host, std::shared_ptr<host::GpuFramework> framework,
                     const host::World& input, A_long outputWidth, A_long outputHeight)
    : host_(host),
      devices_(host, std::move(framework)),
      framework_(devices_.framework().framework()),
      outputWidth_(outputWidth),
      outputHeight_(outputHeight) {
  const host::GpuSetupResult setup = host_.gpuDeviceSetup(framework_, kDeviceIndex);
  setUp_ = true;
  gpuData_ = setup.gpu_data;
  try {
    if (setup.err != PF_Err_NONE) {
      throw HostError("GPU device set-up of " + devices_.framework().deviceName(), setup.err,
                      setup.out);
    }
    if (gpuData_ == nullptr) {
      const std::string name = frameworkTitle(framework_);
      throw std::runtime_error("the plug-in declined the " + name + " device \"" +
                               devices_.framework().deviceName() +
                               "\": GPU device set-up left no GPU data (the plug-in has no " +
                               name + " backend or cannot use this device)");
    }
    input_.emplace(devices_, input.width(), input.height());
    input_->upload(input);
  } catch (...) {
    setDown();
    throw;
  }
}

GpuFrames::~GpuFrames() {
  try {
    setDown();
  } catch (...) {
    // The run is failing already; that failure is the one reported.
  }
}

host::CommandResult GpuFrames::setDown() {
  if (!setUp_) {
    return {};
  }
  setUp_ = false;
  void* data = gpuData_;
  gpuData_ = nullptr;
  return host_.gpuDeviceSetdown(data, framework_, kDeviceIndex);
}

void GpuFrames::finish() {
  const host::CommandResult r = setDown();
  if (r.err != PF_Err_NONE) {
    throw HostError("GPU device set-down", r.err, r.out);
  }
}

std::unique_ptr<host::GpuWorld> GpuFrames::makeOutput() {
  return std::make_unique<host::GpuWorld>(devices_, outputWidth_, outputHeight_);
}

void GpuFrames::render(const std::string& frame, A_long time, host::GpuWorld& target,
                       host::World& output) {
  const host::GpuTarget device{framework_, kDeviceIndex, gpuData_};
  host::PreRenderArgs pre;
  pre.rect = rectOf(*target.get());
  pre.bitdepth = 32;
  pre.gpu = device;
  pre.time = time;
  pre.input.resultRect = rectOf(*input_->get());
  host::PreRenderResult prepared = host_.smartPreRender(pre);
  if (prepared.err != PF_Err_NONE) {
    throw HostError("smart pre-render of " + frame, prepared.err, prepared.out);
  }
  if ((prepared.output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) == 0) {
    throw std::runtime_error("smart pre-render of " + frame +
                             " did not set the GPU-render-possible flag: the plug-in does not "
                             "render this frame on the GPU");
  }
  host::SmartRenderArgs render;
  render.cmd = PF_Cmd_SMART_RENDER_GPU;
  render.output = target.get();
  render.input = input_->get();
  render.preRenderData = prepared.data.get();
  render.gpu = device;
  render.time = time;
  const host::CommandResult r = host_.smartRender(render);
  prepared.data.reset();
  if (r.err != PF_Err_NONE) {
    throw HostError("smart render on the GPU of " + frame, r.err, r.out);
  }
  const std::vector<host::PixelValue> pixels = target.download();
  const A_long width = target.width();
  std::size_t at = 0;
  for (A_long y = 0; y < target.height(); ++y) {
    for (A_long x = 0; x < width; ++x) {
      output.setValue(x, y, pixels[at++]);
    }
  }
}

}  // namespace corvane::driver
