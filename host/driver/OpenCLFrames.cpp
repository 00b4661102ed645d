#include "OpenCLFrames.h"

#include <stdexcept>
#include <vector>

#include "HostError.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLDevice.h"
#include "corvane/host/World.h"

namespace corvane::driver {
namespace {

constexpr PF_GPU_Framework kFramework = PF_GPU_Framework_OPENCL;
constexpr A_u_long kDeviceIndex = 0;  // the host's one OpenCL device

std::shared_ptr<host::OpenCLDevice> openDevice() {
  try {
    return std::make_shared<host::OpenCLDevice>();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("no OpenCL device to render on: ") + e.what());
  }
}

PF_LRect rectOf(const PF_EffectWorld& world) {
  return PF_LRect{world.origin_x, world.origin_y, world.origin_x + world.width,
                  world.origin_y + world.height};
}

}  // namespace

OpenCLFrames::OpenCLFrames(host::Host& host, const host::World& input, A_long outputWidth,
                           A_long outputHeight)
    : host_(host), devices_(host, openDevice()) {
  const host::GpuSetupResult setup = host_.gpuDeviceSetup(kFramework, kDeviceIndex);
  setUp_ = true;
  gpuData_ = setup.gpu_data;
  try {
    if (setup.err != PF_Err_NONE) {
      throw HostError("GPU device set-up of " + devices_.device().name(), setup.err, setup.out);
    }
    if (gpuData_ == nullptr) {
      throw std::runtime_error("the plug-in declined the OpenCL device \"" +
                               devices_.device().name() +
                               "\": GPU device set-up left no GPU data (the plug-in has no "
                               "OpenCL backend or cannot use this device)");
    }
    input_.emplace(devices_, input.width(), input.height());
    input_->upload(input);
    output_.emplace(devices_, outputWidth, outputHeight);
  } catch (...) {
    setDown();
    throw;
  }
}

OpenCLFrames::~OpenCLFrames() {
  try {
    setDown();
  } catch (...) {
    // The run is failing already; that failure is the one reported.
  }
}

host::CommandResult OpenCLFrames::setDown() {
  if (!setUp_) {
    return {};
  }
  setUp_ = false;
  void* data = gpuData_;
  gpuData_ = nullptr;
  return host_.gpuDeviceSetdown(data, kFramework, kDeviceIndex);
}

void OpenCLFrames::finish() {
  const host::CommandResult r = setDown();
  if (r.err != PF_Err_NONE) {
    throw HostError("GPU device set-down", r.err, r.out);
  }
}

void OpenCLFrames::render(const std::string& frame, host::World& output) {
  const host::GpuTarget target{kFramework, kDeviceIndex, gpuData_};
  host::PreRenderArgs pre;
  pre.rect = rectOf(*output_->get());
  pre.bitdepth = 32;
  pre.gpu = target;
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
  const host::CommandResult r =
      host_.smartRender(prepared, output_->get(), input_->get(), PF_Cmd_SMART_RENDER_GPU, target);
  if (r.err != PF_Err_NONE) {
    throw HostError("smart render on the GPU of " + frame, r.err, r.out);
  }
  const std::vector<host::PixelValue> pixels = output_->download();
  const A_long width = output_->width();
  std::size_t at = 0;
  for (A_long y = 0; y < output_->height(); ++y) {
    for (A_long x = 0; x < width; ++x) {
      output.setValue(x, y, pixels[at++]);
    }
  }
}

}  // namespace corvane::driver
