// CPU and GPU renders of the same frames through a loaded plug-in, once for every GPU framework
// a configuration serves: commands 23 and 24 on the CPU in 32-bit float; commands 32, 23, 31
// and 33 on the simulated host's device of the framework. Every pixel agrees within kTolerance,
// except where the two documented differences apply: where the input alpha is 0 the CPU writes
// colour 0 and the kernel the gradient colour (alpha 0 in both), and where the opacity-weighted
// weight sum is at most 1e-20 while the plain sum is above it the CPU's alpha is 0 and the kernel's
// the weighted mean opacity. There the kernel's own rule is checked instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ACVKernelParams.h"
#include "ACVParams.h"
#include "KernelReference.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace gputest {
namespace {

using corvane::host::FrameArgs;
using corvane::host::GpuDevices;
using corvane::host::GpuTarget;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::PixelValue;
using corvane::host::Plugin;
using corvane::host::PreRenderArgs;
using corvane::host::World;

// Largest difference allowed per channel between the CPU and the GPU result.
constexpr float kTolerance = 2e-5f;

// Input alpha with holes (0), values above 1 and below 0, and fractions; the colour channels
// hold values that must not matter.
float inputAlpha(int x, int y) {
  const int k = (x * 5 + y * 3 + (x * y) % 7) % 13;
  switch (k) {
    case 0:
      return 0.0f;
    case 1:
      return 1.6f;
    case 2:
      return -0.3f;
    case 3:
      return 1.0f;
    default:
      return static_cast<float>(k) / 13.0f;
  }
}

struct FrameCase {
  const char* name;
  A_long layerWidth, layerHeight;
  PF_RationalScale downsampleX, downsampleY;
  A_long width, height, originX, originY, padPixels;
  A_long inputWidth, inputHeight, inputOriginX, inputOriginY;
  // Parameters and time.
  std::function<void(Host&)> configure;
  // The second difference shows as a ring of visible alpha.
  bool bandVisible = false;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

void setOpacities(Host& host, double first, double step) {
  for (int i = 0; i < 8; ++i) {
    host.setFloat(kParamOpacity1 + i, first + step * i);
  }
}

std::vector<FrameCase> frameCases() {
  const PF_RationalScale full = {1, 1};
  return {
      {"Defaults", 64, 48, full, full, 64, 48, 0, 0, 3, 64, 48, 0, 0, [](Host&) {}},
      {"Seed7Time", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) {
         h.setFloat(kParamSeed, 7);
         h.setTime(75, 1, 30);
       }},
      {"Seed4242FastLate", 50, 70, full, full, 50, 70, 0, 0, 5, 50, 70, 0, 0,
       [](Host& h) {
         h.setFloat(kParamSeed, 4242);
         h.setFloat(kParamSpeed, 4.5);
         h.setTime(1234, 10, 240);
       }},
      {"SlowScaled", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) {
         h.setFloat(kParamSpeed, 0.25);
         h.setFloat(kParamScaleX, 45);
         h.setCheckbox(kParamScaleYFollowsX, false);
         h.setFloat(kParamScaleY, 160);
         h.setTime(10, 1, 24);
       }},
      {"LowOpacities", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) { setOpacities(h, 2, 3.5); }},
      {"TinyRadius", 64, 48, full, full, 64, 48, 0, 0, 2, 64, 48, 0, 0,
       [](Host& h) {
         h.setFloat(kParamBlendRadius, 1.0);
         setOpacities(h, 40, 8);
       }},
      {"TinyRadiusLowOpacity", 72, 40, full, full, 72, 40, 0, 0, 0, 72, 40, 0, 0,
       [](Host& h) {
         h.setFloat(kParamBlendRadius, 3.0);
         setOpacities(h, 0, 0.5);
         h.setFloat(kParamSeed, 3);
       }},
      {"MinimalRadius", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) { h.setFloat(kParamBlendRadius, 0.1); }},
      {"HugeRadius", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) { h.setFloat(kParamBlendRadius, 300.0); }},
      {"GammaLow", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) { h.setFloat(kParamFalloffGamma, 0.01); }},
      {"GammaHigh", 64, 48, full, full, 64, 48, 0, 0, 0, 64, 48, 0, 0,
       [](Host& h) {
         h.setFloat(kParamFalloffGamma, 4.0);
         setOpacities(h, 10, 12);
       }},
      // Points drawn together, weights that fall off steeply and low opacities: a ring around
      // the points where the opacity-weighted sum has vanished and the plain sum has not.
      {"FarRing", 160, 120, full, full, 160, 120, 0, 0, 0, 160, 120, 0, 0,
       [](Host& h) {
         h.setFloat(kParamScaleX, 10);
         h.setFloat(kParamBlendRadius, 80.0);
         h.setFloat(kParamFalloffGamma, 400.0);
         setOpacities(h, 1, 1);
       },
       true},
      {"HalfResolution",
       96,
       64,
       {1, 2},
       {1, 2},
       48,
       32,
       0,
       0,
       1,
       48,
       32,
       0,
       0,
       [](Host& h) { h.setFloat(kParamSeed, 11); }},
      {"ThirdByQuarter",
       90,
       80,
       {1, 3},
       {1, 4},
       30,
       20,
       0,
       0,
       0,
       30,
       20,
       0,
       0,
       [](Host& h) { h.setFloat(kParamBlendRadius, 15.0); }},
      {"OddSizes", 37, 23, full, full, 37, 23, 0, 0, 7, 37, 23, 0, 0,
       [](Host& h) { h.setFloat(kParamSeed, 5); }},
      {"NegativeOrigins", 64, 48, full, full, 41, 29, -9, -5, 2, 30, 26, -14, 3, [](Host&) {}},
      {"InputOffsetLarger", 40, 30, full, full, 33, 21, 4, 6, 0, 45, 37, 0, 0, [](Host&) {}},
  };
}

// A GPU framework of the simulated host and the plug-in build that serves it. A framework joins
// the parity tests by a row here.
struct Framework {
  const char* name;
  const char* plugin;
};
void PrintTo(const Framework& f, std::ostream* os) { *os << f.name; }

const Framework kFrameworks[] = {
    {"opencl", CORVANE_PLUGIN_WINDOWS},
#if CORVANE_WITH_CUDA
    // On the CUDA runtime stand-in, which runs the kernel's CUDA text on the CPU.
    {"cuda", CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED},
#endif
};

class GpuParity : public ::testing::TestWithParam<std::tuple<Framework, FrameCase>> {
 protected:
  void SetUp() override {
    const Framework& framework = std::get<0>(GetParam());
    plugin_ = std::make_unique<Plugin>(framework.plugin);
    host_ = std::make_unique<Host>(*plugin_);
    ASSERT_EQ(host_->globalSetup().err, PF_Err_NONE);
    gpu_ = std::make_unique<GpuDevices>(*host_, corvane::host::openGpuFramework(framework.name));
    const corvane::host::GpuSetupResult setup = gpu_->setup();
    ASSERT_EQ(setup.err, PF_Err_NONE);
    ASSERT_NE(setup.gpu_data, nullptr);
    EXPECT_NE(setup.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
    gpuData_ = setup.gpu_data;
  }
  void TearDown() override {
    if (gpuData_ != nullptr) {
      EXPECT_EQ(gpu_->setdown(gpuData_).err, PF_Err_NONE);
    }
  }

  std::unique_ptr<Plugin> plugin_;
  std::unique_ptr<Host> host_;
  std::unique_ptr<GpuDevices> gpu_;
  void* gpuData_ = nullptr;
};

bool near(float a, float b) { return std::fabs(a - b) <= kTolerance; }

// Whether the pixel's colour is one point's stored colour, as the nearest-point fallback gives.
bool isPointColour(const ACVKernelParams& params, const PixelValue& p) {
  for (const ACVKernelColor& c : params.colors) {
    if (c.r == p.red && c.g == p.green && c.b == p.blue) {
      return true;
    }
  }
  return false;
}

TEST_P(GpuParity, CpuAndGpuAgreeButForTheDocumentedDifferences) {
  ASSERT_NE(gpuData_, nullptr);
  const FrameCase& c = std::get<1>(GetParam());
  Host& host = *host_;
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);  // every value back to its default
  host.setTime(0, 1, 24);
  host.setLayerSize(c.layerWidth, c.layerHeight);
  host.setDownsample(c.downsampleX, c.downsampleY);
  c.configure(host);

  World::Options inputOptions;
  inputOptions.originX = c.inputOriginX;
  inputOptions.originY = c.inputOriginY;
  World cpuInput(PixelFormat::k32f, c.inputWidth, c.inputHeight, inputOptions);
  for (A_long y = 0; y < c.inputHeight; ++y) {
    for (A_long x = 0; x < c.inputWidth; ++x) {
      cpuInput.setValue(x, y, PixelValue{inputAlpha(x, y), 0.3f, -2.0f, 9.0f});
    }
  }
  World::Options outputOptions;
  outputOptions.originX = c.originX;
  outputOptions.originY = c.originY;
  World cpuOutput(PixelFormat::k32f, c.width, c.height, outputOptions);

  GpuWorld::Options gpuInputOptions;
  gpuInputOptions.originX = c.inputOriginX;
  gpuInputOptions.originY = c.inputOriginY;
  gpuInputOptions.padPixels = 1;
  GpuWorld gpuInput(*gpu_, c.inputWidth, c.inputHeight, gpuInputOptions);
  gpuInput.upload(cpuInput);
  GpuWorld::Options gpuOutputOptions;
  gpuOutputOptions.originX = c.originX;
  gpuOutputOptions.originY = c.originY;
  gpuOutputOptions.padPixels = c.padPixels;
  GpuWorld gpuOutput(*gpu_, c.width, c.height, gpuOutputOptions);

  // CPU: commands 23 and 24.
  const corvane::host::FrameResult cpu = host.renderFrame(cpuOutput.get(), cpuInput.get());
  ASSERT_EQ(cpu.err, PF_Err_NONE);

  // GPU: command 23 with the GPU target, then 31.
  const GpuTarget target{gpu_->framework().framework(), 0, gpuData_};
  PreRenderArgs pre;
  pre.rect = PF_LRect{c.originX, c.originY, c.originX + c.width, c.originY + c.height};
  pre.bitdepth = 32;
  pre.gpu = target;
  pre.input.resultRect = PF_LRect{c.inputOriginX, c.inputOriginY, c.inputOriginX + c.inputWidth,
                                  c.inputOriginY + c.inputHeight};
  corvane::host::PreRenderResult frame = host.smartPreRender(pre);
  ASSERT_EQ(frame.err, PF_Err_NONE);
  EXPECT_NE(frame.output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE, 0);
  ASSERT_NE(frame.data.get(), nullptr);
  const ACVRenderInfo info = *static_cast<const ACVRenderInfo*>(frame.data.get());
  const corvane::host::CommandResult gpu =
      host.smartRender(frame, gpuOutput.get(), gpuInput.get(), PF_Cmd_SMART_RENDER_GPU, target);
  ASSERT_EQ(gpu.err, PF_Err_NONE);
  EXPECT_TRUE(gpuOutput.guardsIntact());
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();

  const ACVKernelParams params = ACVMakeKernelParams(gpuOutput.get(), gpuInput.get(), info);
  const KernelReference reference(params, inputAlpha);
  const std::vector<PixelValue> gpuPixels = gpuOutput.download();
  int holes = 0;
  int band = 0;
  int mismatches = 0;
  float bandAlpha = 0.0f;  // the largest kernel alpha where the CPU writes alpha 0
  for (A_long y = 0; y < c.height; ++y) {
    for (A_long x = 0; x < c.width; ++x) {
      const PixelValue g = gpuPixels[static_cast<size_t>(y * c.width + x)];
      const PixelValue p = cpuOutput.value(x, y);
      const KernelPixel k = reference.at(static_cast<unsigned>(x), static_cast<unsigned>(y));
      const PixelBGRA gpuBgra{g.blue, g.green, g.red, g.alpha};
      const PixelBGRA cpuBgra{p.blue, p.green, p.red, p.alpha};
      // Every device result is the kernel's, within the tolerance.
      bool ok = matchesOutcome(k, gpuBgra, kTolerance);
      std::string rule;
      if (k.inputAlpha == 0.0f) {
        // The CPU writes zeros; the kernel the gradient colour with alpha 0.
        ++holes;
        rule = "input alpha 0";
        ok = ok && p.alpha == 0.0f && p.red == 0.0f && p.green == 0.0f && p.blue == 0.0f &&
             g.alpha == 0.0f;
      } else if (matchesOutcome(k, cpuBgra, kTolerance)) {
        rule = "same as the CPU";
        ok = ok && (k.ambiguous() || (near(p.alpha, g.alpha) && near(p.red, g.red) &&
                                      near(p.green, g.green) && near(p.blue, g.blue)));
      } else {
        // The opacity-weighted sum at most 1e-20, the plain sum above: the CPU's alpha is 0, the
        // kernel's the weighted mean opacity, both with the nearest point's stored colour.
        ++band;
        rule = "opacity-weighted sum at most 1e-20";
        bandAlpha = std::max(bandAlpha, g.alpha);
        ok = ok && p.alpha == 0.0f && isPointColour(params, p) && near(p.red, g.red) &&
             near(p.green, g.green) && near(p.blue, g.blue);
      }
      if (!ok && ++mismatches <= 5) {
        const PixelBGRA& r = k.outcomes[0];
        ADD_FAILURE() << c.name << " pixel (" << x << ", " << y << ") [" << rule << "]: cpu "
                      << p.alpha << " " << p.red << " " << p.green << " " << p.blue << ", gpu "
                      << g.alpha << " " << g.red << " " << g.green << " " << g.blue << ", kernel "
                      << r.alpha << " " << r.red << " " << r.green << " " << r.blue;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(holes, 0);  // every frame has input holes or pixels outside the input
  if (c.bandVisible) {
    EXPECT_GT(band, 100);
    EXPECT_GT(bandAlpha, 0.001f);  // a ring that the CPU leaves transparent
  }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, GpuParity,
    ::testing::Combine(::testing::ValuesIn(kFrameworks), ::testing::ValuesIn(frameCases())),
    [](const ::testing::TestParamInfo<std::tuple<Framework, FrameCase>>& param) {
      return std::string(std::get<0>(param.param).name) + "_" + std::get<1>(param.param).name;
    });

}  // namespace
}  // namespace gputest
