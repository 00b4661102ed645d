// The built plug-in driven through the simulated host's commands: smart pre-render + smart
// render (23, 24) and legacy render (11).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ACVGpuEntry.h"
#include "RenderTestSupport.h"
#include "ServedFrameworks.h"
#include "corvane/host/Plugin.h"

namespace {

using namespace rendertest;
using corvane::host::FrameArgs;
using corvane::host::Plugin;

// The three pixel depths each test runs through, in this order; the concurrent test picks
// kFormats[f % 3], so frames 0, 3 and 6 share the first format.
const PixelFormat kFormats[] = {PixelFormat::k8, PixelFormat::k16, PixelFormat::k32f};

// The plug-in is loaded on first use and then shared by every fixture in the file, so each test's
// Host is built from the same loaded instance.
const Plugin& plugin() {
  static const Plugin loaded(CORVANE_PLUGIN_WINDOWS);
  return loaded;
}

// A different format or size counts as different. Otherwise only the first width times pixel-size
// bytes of each row are compared, so row padding and differing row strides between the two worlds
// never cause a mismatch.
bool samePixels(const World& a, const World& b) {
  if (a.format() != b.format() || a.width() != b.width() || a.height() != b.height()) {
    return false;
  }
  // The width is widened to size_t before the multiply, so the row length is formed in size_t
  // rather than in A_long.
  const size_t rowPixels = static_cast<size_t>(a.width()) * corvane::host::pixelSize(a.format());
  for (A_long y = 0; y < a.height(); ++y) {
    // Each row start uses that world's own rowBytes, because the two worlds may lay out their rows
    // with different strides.
    const auto* ra = static_cast<const std::uint8_t*>(a.get()->data) +
                     static_cast<size_t>(y) * static_cast<size_t>(a.rowBytes());
    const auto* rb = static_cast<const std::uint8_t*>(b.get()->data) +
                     static_cast<size_t>(y) * static_cast<size_t>(b.rowBytes());
    if (std::memcmp(ra, rb, rowPixels) != 0) {
      return false;
    }
  }
  return true;
}

// The settings the parameters hold after setup, as the readers turn them into floats.
aecorv::RenderSettings defaultParameterSettings() {
  // These are the default colours of the eight points as PF_Pixel bytes. The first member is alpha
  // and is not read. Red, green and blue are divided by 255, and opacity 100 is scaled by 0.01,
  // all in float so the results match the readers bit for bit. For example, blend radius 24
  // becomes 24.0f * 0.01f.
  const PF_Pixel bytes[8] = {{255, 179, 82, 244}, {255, 244, 131, 82}, {255, 131, 244, 82},
                             {255, 82, 206, 244}, {255, 244, 82, 163}, {255, 244, 217, 82},
                             {255, 82, 163, 244}, {255, 82, 244, 136}};
  aecorv::RenderSettings settings;
  settings.blendRadius = 24.0f * 0.01f;
  for (size_t i = 0; i < 8; ++i) {
    settings.colors[i] = aecorv::ColorRGB{
        static_cast<float>(bytes[i].red) / 255.0f, static_cast<float>(bytes[i].green) / 255.0f,
        static_cast<float>(bytes[i].blue) / 255.0f, 100.0f * 0.01f};
  }
  return settings;
}

class PluginRender : public ::testing::Test {
 protected:
  PluginRender() : host(plugin()) {}
  // Both setup commands must succeed before any test body runs. The layer starts at 48 by 36 and
  // the time starts at 0 on a scale of 30, and individual tests override either.
  void SetUp() override {
    ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
    host.setLayerSize(48, 36);
    host.setTime(0, 1, 30);
  }
  Host host;
};

// Renders the default frame with no input in each format and checks every pixel against the model
// at time 0. Mismatches are counted rather than asserted one by one, so a failure reports how many
// pixels differ.
TEST_F(PluginRender, DefaultFrameAtTimeZeroFollowsTheModel) {
  const ACVRenderInfo info = makeRecord(48, 36, defaultParameterSettings());
  for (const PixelFormat format : kFormats) {
    World output(format, 48, 36, World::Options{0, 0, 16, false});
    const corvane::host::FrameResult frame = host.renderFrame(output.get(), nullptr);
    ASSERT_EQ(frame.err, PF_Err_NONE) << formatName(format);
    ASSERT_TRUE(frame.rendered);
    int mismatches = 0;
    for (A_long y = 0; y < 36; ++y) {
      for (A_long x = 0; x < 48; ++x) {
        float want[4];
        float got[4];
        expectedChannels(format, expectedPixel(info, 0, 0, x, y, 1.0f), want);
        storedChannels(output, x, y, got);
        mismatches += sameChannels(got, want) ? 0 : 1;
      }
    }
    EXPECT_EQ(mismatches, 0) << formatName(format);
    EXPECT_TRUE(output.guardsIntact());
  }
  // Three frames were rendered, one per format, and each must delete its pre-render data exactly
  // once.
  EXPECT_EQ(host.preRenderDataDeletes(), 3);
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// Sets non-default values on every kind of parameter the renderer reads.
void setOddSettings(Host& host, double seed) {
  host.setFloat(kParamBlendRadius, 31.5);
  host.setFloat(kParamFalloffGamma, 1.7);
  host.setFloat(kParamSpeed, 2.5);
  host.setFloat(kParamSeed, seed);
  host.setFloat(kParamScaleX, 80.0);
  host.setCheckbox(kParamScaleYFollowsX, false);
  host.setFloat(kParamScaleY, 130.0);
  host.setColor(kParamColor1 + 2, PF_Pixel{255, 10, 200, 30});
  host.setFloat(kParamOpacity1 + 4, 60.0);
  host.setTime(45, 1, 30);
  host.setDownsample(PF_RationalScale{1, 2}, PF_RationalScale{1, 1});
}

// Builds a 16-bit input whose alpha differs from pixel to pixel. For example, pixel (1, 1) gets
// (2011 + 701) % 36000 = 2712.
World alphaInput(A_long width, A_long height) {
  World input(PixelFormat::k16, width, height);
  for (A_long y = 0; y < height; ++y) {
    for (A_long x = 0; x < width; ++x) {
      input.pixel16(x, y).alpha = static_cast<A_u_short>((x * 2011 + y * 701) % 36000);
    }
  }
  return input;
}

// The 24 by 36 worlds are the 48 by 36 layer after the 1/2 horizontal downsample. The legacy
// output is prefilled with 0x11, so any byte the legacy path leaves unwritten shows up as a
// difference.
TEST_F(PluginRender, SmartAndLegacyGiveTheSameImage) {
  setOddSettings(host, 17.0);
  World input = alphaInput(24, 36);
  for (const PixelFormat format : kFormats) {
    World smart(format, 24, 36);
    World legacy(format, 24, 36);
    legacy.fillBytes(0x11);
    ASSERT_EQ(host.renderFrame(smart.get(), input.get()).err, PF_Err_NONE);
    ASSERT_EQ(host.legacyRender(legacy.get(), input.get()).err, PF_Err_NONE);
    EXPECT_TRUE(samePixels(smart, legacy)) << formatName(format);
  }
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
}

// "Relative Position" on a text layer whose anchor (120, 45) lies off the centre of its
// 200 x 100 frame: offset (120 / 200 - 0.5, 45 / 100 - 0.5) = (0.1, -0.05). The legacy
// command moves the points by it just as the smart commands do.
TEST_F(PluginRender, LegacyRenderMovesThePointsByTheRelativeOffset) {
  host.setLayerSize(200, 100);
  host.setCheckbox(kParamRelativePosition, true);
  host.layer().objectType = AEGP_ObjectType_TEXT;
  host.layer().anchor = AEGP_ThreeDVal{120.0, 45.0, 0.0};

  ACVRenderInfo info = makeRecord(200, 100, defaultParameterSettings());
  // The model is given the same offset that the plug-in is expected to derive from the anchor.
  for (aecorv::Vec2& point : info.points) {
    point.x = point.x + 0.1f;
    point.y = point.y + -0.05f;
  }
  for (const PixelFormat format : kFormats) {
    World smart(format, 200, 100);
    World legacy(format, 200, 100);
    legacy.fillBytes(0x11);
    ASSERT_EQ(host.renderFrame(smart.get(), nullptr).err, PF_Err_NONE);
    ASSERT_EQ(host.legacyRender(legacy.get(), nullptr).err, PF_Err_NONE);
    EXPECT_TRUE(samePixels(smart, legacy)) << formatName(format);
    int mismatches = 0;
    for (A_long y = 0; y < 100; ++y) {
      for (A_long x = 0; x < 200; ++x) {
        float want[4];
        float got[4];
        expectedChannels(format, expectedPixel(info, 0, 0, x, y, 1.0f), want);
        storedChannels(legacy, x, y, got);
        mismatches += sameChannels(got, want) ? 0 : 1;
      }
    }
    EXPECT_EQ(mismatches, 0) << formatName(format);
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// 7.49999999 is 7.5 in 32-bit float: the smart path rounds that to seed 8, the legacy path
// rounds the 64-bit value to 7.
TEST_F(PluginRender, SeedRoundingDiffersBetweenThePaths) {
  setOddSettings(host, 7.49999999);
  World smart(PixelFormat::k32f, 24, 36);
  World legacy(PixelFormat::k32f, 24, 36);
  ASSERT_EQ(host.renderFrame(smart.get(), nullptr).err, PF_Err_NONE);
  ASSERT_EQ(host.legacyRender(legacy.get(), nullptr).err, PF_Err_NONE);
  EXPECT_FALSE(samePixels(smart, legacy));
  // Once the host holds exactly 8, the legacy path also rounds to 8 and matches the smart frame
  // rendered from 7.49999999. That shows the seed was the only difference between the two frames.
  host.setFloat(kParamSeed, 8.0);
  ASSERT_EQ(host.legacyRender(legacy.get(), nullptr).err, PF_Err_NONE);
  EXPECT_TRUE(samePixels(smart, legacy));
}

// The fifth parameter checkout fails with error 21. The output record is prefilled with 0x6B, so
// any write made before the failure would break the byte comparison. The command must return the
// error, leave no pre-render data and no deletions, and check back in every checkout that did
// succeed.
TEST_F(PluginRender, PreRenderFailureKeepsTheOutputRecord) {
  host.calls().failNth("checkout_param", 5, 21);
  corvane::host::PreRenderArgs args;
  std::memset(&args.initialOutput, 0x6B, sizeof(args.initialOutput));
  const corvane::host::PreRenderResult result = host.smartPreRender(args);
  EXPECT_EQ(result.err, 21);
  EXPECT_EQ(std::memcmp(&result.output, &args.initialOutput, sizeof(PF_PreRenderOutput)), 0);
  EXPECT_EQ(result.data.get(), nullptr);
  EXPECT_EQ(host.preRenderDataDeletes(), 0);
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
}

// Frameworks 0 through 3 are each sent through pre-render with flag 0x1 already set. That flag
// must survive, and 0x2 is added only for frameworks that servedframeworks reports for the Windows
// build. Each call hands back data with a deleter, so four calls give four deletions.
TEST_F(PluginRender, GpuFlagThroughTheCommand) {
  for (PF_GPU_Framework framework = 0; framework <= 3; ++framework) {
    corvane::host::PreRenderArgs args;
    args.gpu.what_gpu = framework;
    args.initialOutput.flags = 0x1;
    const corvane::host::PreRenderResult result = host.smartPreRender(args);
    ASSERT_EQ(result.err, PF_Err_NONE);
    const bool gpu = servedframeworks::served(servedframeworks::kWindows, framework);
    EXPECT_EQ(result.output.flags, gpu ? 0x3 : 0x1) << framework;
    EXPECT_TRUE(result.data.hasDeleter());
  }
  EXPECT_EQ(host.preRenderDataDeletes(), 4);
}

// Eight frames at times 0, 7, …, 49 are rendered first serially and then by four threads. Thread t
// renders frames t and t + 4; for example, thread 1 renders frames 1 and 5. Each frame writes only
// its own slot in errors and its own world.
TEST_F(PluginRender, ConcurrentFramesMatchSerialOnes) {
  setOddSettings(host, 3.0);
  World input = alphaInput(128, 96);
  constexpr int kFrames = 8;
  std::vector<World> serial;
  std::vector<World> parallel;
  for (int f = 0; f < kFrames; ++f) {
    serial.emplace_back(kFormats[f % 3], 128, 96);
    parallel.emplace_back(kFormats[f % 3], 128, 96);
  }
  const auto args = [](int f) {
    FrameArgs a;
    a.time = f * 7;
    return a;
  };
  for (int f = 0; f < kFrames; ++f) {
    ASSERT_EQ(host.renderFrame(serial[static_cast<size_t>(f)].get(), input.get(), args(f)).err,
              PF_Err_NONE);
  }
  std::array<PF_Err, kFrames> errors{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int f = t; f < kFrames; f += 4) {
        errors[static_cast<size_t>(f)] =
            host.renderFrame(parallel[static_cast<size_t>(f)].get(), input.get(), args(f)).err;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int f = 0; f < kFrames; ++f) {
    const size_t k = static_cast<size_t>(f);
    EXPECT_EQ(errors[k], PF_Err_NONE) << f;
    EXPECT_TRUE(samePixels(serial[k], parallel[k])) << "frame " << f;
  }
  // Frames 0 and 3 both use the first format (0 % 3 and 3 % 3), so they differ only in time, 0
  // against 21.
  EXPECT_FALSE(samePixels(serial[0], serial[3]));  // frames differ in time
  // Eight serial frames plus eight concurrent frames give sixteen deletions.
  EXPECT_EQ(host.preRenderDataDeletes(), 2 * kFrames);
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
}

}  // namespace
