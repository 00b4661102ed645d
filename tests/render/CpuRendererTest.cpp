// The CPU renderer called directly with the simulated host's in-data, worlds and world suite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ACVCpuRenderer.h"
#include "RenderTestSupport.h"

namespace {

using namespace rendertest;
using corvane::host::SuiteMissing;

// Quiet NaN used as an input alpha in the float pattern and the limit cases, so the tests cover
// how a NaN alpha is handled.
const float kNaNf = std::numeric_limits<float>::quiet_NaN();
// Byte written over an output before a render: a pixel whose every byte still holds it was never
// written by the renderer.
constexpr std::uint8_t kUntouched = 0x5A;

// The alpha an input pixel gives, by the input world's own format.
float inputAlphaOf(const World& input, A_long sx, A_long sy) {
  switch (input.format()) {
    case PixelFormat::k8:
      return static_cast<float>(input.pixel8(sx, sy).alpha) / 255.0f;
    case PixelFormat::k16:
      // A 16-bit alpha is divided by 32768, not 65535, and is not clamped here, so values above
      // full pass through: 40000 gives about 1.2207.
      return static_cast<float>(input.pixel16(sx, sy).alpha) / 32768.0f;
    case PixelFormat::k32f: {
      const float a = input.pixelFloat(sx, sy).alpha;
      // The float alpha is clamped to 0..1, and NaN fails both comparisons. For NaN, a < 1 is
      // false, so upper becomes 1 and the result is 1. For -0.25 the result is 0, and for 1.5 it
      // is 1.
      const float upper = a < 1.0f ? a : 1.0f;
      return upper > 0.0f ? upper : 0.0f;
    }
  }
  // Reached only if the format holds a value outside the three enumerators, which then counts as
  // transparent.
  return 0.0f;
}

// Alphas covering zero, partial, full, above full (16-bit) and, in float, out of range and NaN.
void fillInputPattern(World& input) {
  // Seven alphas indexed by (x + 2y) % 7, so each row and each column cycles through zero,
  // partial, full, above one, negative and NaN.
  const float floats[] = {0.0f, 0.25f, 1.0f, 1.5f, -0.25f, kNaNf, 0.7f};
  for (A_long y = 0; y < input.height(); ++y) {
    for (A_long x = 0; x < input.width(); ++x) {
      switch (input.format()) {
        case PixelFormat::k8:
          // PF_Pixel members run alpha, red, green, blue. (37x + 11y) mod 256 spreads the alpha
          // over the whole 0..255 range, while the colour channels stay fixed.
          input.pixel8(x, y) = PF_Pixel{static_cast<A_u_char>((x * 37 + y * 11) % 256), 1, 2, 3};
          break;
        case PixelFormat::k16:
          input.pixel16(x, y) =
              PF_Pixel16{static_cast<A_u_short>((x * 3001 + y * 977) % 40001), 4, 5, 6};
          break;
        case PixelFormat::k32f:
          input.pixelFloat(x, y) = PF_PixelFloat{floats[(x + 2 * y) % 7], 0.1f, 0.2f, 0.3f};
          break;
      }
    }
  }
}

// Counts the output pixels that differ from what the renderer must write over `input`
// (null: no input world; a world without data counts as none), reporting the first one.
int countMismatches(const World& output, const World* input, const ACVRenderInfo& info) {
  const PF_EffectWorld& out = *output.get();
  int mismatches = 0;
  for (A_long y = 0; y < output.height(); ++y) {
    for (A_long x = 0; x < output.width(); ++x) {
      // With no input world, or a world without data, every pixel is checked against input alpha
      // 1, so the gradient is expected unmasked.
      float inputAlpha = 1.0f;
      if (input != nullptr && input->hasData()) {
        const PF_EffectWorld& in = *input->get();
        // Output pixel x sits at layer column out.origin_x + x, and subtracting the input's origin
        // gives the input column. For example, output origin 2, input origin 0 and x = 3 give sx =
        // 5.
        const A_long sx = out.origin_x + x - in.origin_x;
        const A_long sy = out.origin_y + y - in.origin_y;
        // A pixel that falls outside the input world is expected with input alpha 0, the same as a
        // transparent input pixel.
        const bool inside = sx >= 0 && sy >= 0 && sx < in.width && sy < in.height;
        inputAlpha = inside ? inputAlphaOf(*input, sx, sy) : 0.0f;
      }
      float want[4];
      float got[4];
      expectedChannels(output.format(),
                       expectedPixel(info, out.origin_x, out.origin_y, x, y, inputAlpha), want);
      storedChannels(output, x, y, got);
      if (!sameChannels(want, got)) {
        // Only the first mismatch is reported in detail, so a wrong render gives one readable
        // failure plus a count instead of thousands of messages.
        if (mismatches == 0) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") of the " << formatName(output.format())
                        << " output: got " << got[0] << " " << got[1] << " " << got[2] << " "
                        << got[3] << ", want " << want[0] << " " << want[1] << " " << want[2] << " "
                        << want[3];
        }
        ++mismatches;
      }
    }
  }
  return mismatches;
}

bool allBytesAre(const World& world, std::uint8_t byte) {
  // Only the pixel bytes of each row are compared; the bytes between width × pixel size and
  // rowBytes are skipped, so row padding never affects the result.
  const auto* data = static_cast<const std::uint8_t*>(world.get()->data);
  const size_t rowPixels =
      static_cast<size_t>(world.width()) * corvane::host::pixelSize(world.format());
  for (A_long y = 0; y < world.height(); ++y) {
    // Each row starts at y × rowBytes, which can be larger than the row's pixel bytes.
    const std::uint8_t* row = data + static_cast<size_t>(y) * static_cast<size_t>(world.rowBytes());
    for (size_t i = 0; i < rowPixels; ++i) {
      if (row[i] != byte) {
        return false;
      }
    }
  }
  return true;
}

// Each test gets a fresh simulated Host. render passes that host's in-data along with the raw
// output world, and out-data stays null unless a test supplies one.
class CpuRenderer : public ::testing::Test {
 protected:
  PF_Err render(World& output, const PF_EffectWorld* input, const ACVRenderInfo& info,
                PF_OutData* out = nullptr) {
    return renderCpuWorld(host.inData(), out, output.get(), input, info);
  }
  // How many times the host handed out the world suite; used to show that a render acquires it
  // even when there are no rows.
  int worldSuiteAcquires() const { return host.acquireCount(kPFWorldSuite); }

  Host host;
};

const PixelFormat kFormats[] = {PixelFormat::k8, PixelFormat::k16, PixelFormat::k32f};

// Uneven downsampling per axis (0.5 and 1/3) makes the expected pixels depend on both scales.
// Every source is combined with every output format, giving 15 renders.
TEST_F(CpuRenderer, EveryInputAndOutputFormatWithOriginsAndDownsampling) {
  ACVRenderInfo info = makeRecord(40, 30);
  info.downsampleX = 0.5f;
  info.downsampleY = 1.0f / 3.0f;
  // Five input situations: no input world, a world without data, and a filled world in each pixel
  // format.
  enum class Source { kNone, kNoData, k8, k16, k32f };
  const Source sources[] = {Source::kNone, Source::kNoData, Source::k8, Source::k16, Source::k32f};
  for (const Source source : sources) {
    for (const PixelFormat outFormat : kFormats) {
      SCOPED_TRACE(std::string("output ") + formatName(outFormat) + ", source " +
                   std::to_string(static_cast<int>(source)));
      // The output starts left of and above the input and reaches past its right edge.
      World output(outFormat, 13, 37, World::Options{2, -1, 12, false});
      output.fillBytes(kUntouched);
      // kNone and kNoData both fall through to k32f; that world is built but is never passed for
      // kNone and holds no data for kNoData.
      const PixelFormat inFormat = source == Source::k8    ? PixelFormat::k8
                                   : source == Source::k16 ? PixelFormat::k16
                                                           : PixelFormat::k32f;
      // The last Options member is set only for kNoData, so that world has no pixel data.
      World input(inFormat, 11, 33, World::Options{0, 0, 8, source == Source::kNoData});
      if (input.hasData()) {
        fillInputPattern(input);
      }
      const World* inputWorld = source == Source::kNone ? nullptr : &input;
      // The raw effect world is passed; countMismatches receives the wrapper so it can read
      // origins and formats.
      ASSERT_EQ(render(output, inputWorld != nullptr ? input.get() : nullptr, info), PF_Err_NONE);
      EXPECT_EQ(countMismatches(output, inputWorld, info), 0);
      EXPECT_TRUE(output.guardsIntact());
      EXPECT_TRUE(input.guardsIntact());
    }
  }
  // Across all 15 renders, each suite the renderer acquired must also have been released.
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST_F(CpuRenderer, InputAlphaLimitsPerFormat) {
  aecorv::RenderSettings settings = colouredSettings();
  for (aecorv::ColorRGB& c : settings.colors) {
    c.a = 0.5f;  // gradient alpha exactly 0.5 everywhere
  }
  const ACVRenderInfo info = makeRecord(8, 8, settings);
  // The stored alpha should be input alpha × gradient alpha 0.5, quantised to the output scale.
  // 16-bit 40000 gives 1.2207 × 0.5 × 32768 = 20000. 8-bit 255 gives 1 × 0.5 × 32768 = 16384.
  // Float 1.5 and NaN both count as 1, giving 0.5, and -0.25 counts as 0.
  const struct {
    PixelFormat in;
    float inputValue;  // in the input world's own scale
    PixelFormat out;
    float wantAlpha;  // stored, in the output's scale
  } cases[] = {
      {PixelFormat::k16, 40000.0f, PixelFormat::k16, 20000.0f},  // 1.2207 x 0.5 = 0.6104
      {PixelFormat::k16, 40000.0f, PixelFormat::k32f, 40000.0f / 32768.0f * 0.5f},
      {PixelFormat::k16, 32768.0f, PixelFormat::k8, 128.0f},  // 0.5 x 255 = 127.5
      {PixelFormat::k32f, 1.5f, PixelFormat::k32f, 0.5f},
      {PixelFormat::k32f, kNaNf, PixelFormat::k32f, 0.5f},
      {PixelFormat::k32f, -0.25f, PixelFormat::k32f, 0.0f},
      {PixelFormat::k8, 255.0f, PixelFormat::k16, 16384.0f},
      {PixelFormat::k8, 51.0f, PixelFormat::k32f, 51.0f / 255.0f * 0.5f},
  };
  for (const auto& c : cases) {
    World input(c.in, 1, 1);
    // A 1×1 world whose first channel, the alpha, is set in the world's own scale; the colour
    // channels are zero.
    input.setValue(0, 0, corvane::host::PixelValue{c.inputValue, 0.0f, 0.0f, 0.0f});
    World output(c.out, 1, 1);
    ASSERT_EQ(render(output, input.get(), info), PF_Err_NONE);
    float got[4];
    storedChannels(output, 0, 0, got);
    // Bit patterns are compared instead of float values, so a NaN or a -0.0 cannot slip through as
    // equal.
    EXPECT_EQ(bitsOf(got[0]), bitsOf(c.wantAlpha))
        << formatName(c.in) << " " << c.inputValue << " -> " << formatName(c.out) << ": " << got[0];
  }
}

TEST_F(CpuRenderer, InputAlphaZeroWritesZerosAndSkipsTheGradient) {
  const ACVRenderInfo info = makeRecord(8, 8);
  for (const PixelFormat inFormat : kFormats) {
    for (const PixelFormat outFormat : kFormats) {
      World input(inFormat, 3, 2);  // cleared: alpha 0 everywhere
      // Input colour channels of 9 check that a zero input alpha drops colour as well, not just
      // alpha.
      input.fill(corvane::host::PixelValue{0.0f, 9.0f, 9.0f, 9.0f});
      World output(outFormat, 3, 2);
      output.fillBytes(kUntouched);
      ASSERT_EQ(render(output, input.get(), info), PF_Err_NONE);
      // Every byte, colour channels included, must be zero. Because the output was first filled
      // with kUntouched, this also shows that each pixel was written.
      EXPECT_TRUE(allBytesAre(output, 0))
          << formatName(inFormat) << " -> " << formatName(outFormat);
    }
  }
}

// Colours outside 0..1 reach the output through the nearest-point fallback, where every
// weight has vanished: the stored colour comes back as it is.
TEST_F(CpuRenderer, OutputQuantisation) {
  aecorv::RenderSettings settings = colouredSettings();
  for (aecorv::ColorRGB& c : settings.colors) {
    c = aecorv::ColorRGB{0.5f, 1.7f, -0.3f, 1.0f};
  }
  // With a radius this small, every weight vanishes at pixel distances, which forces the
  // nearest-point path the file's comment describes.
  settings.blendRadius = 0.0001f;
  ACVRenderInfo info = makeRecord(4, 4, settings);
  // All points are stacked at the origin, so every pixel finds the same nearest point and the same
  // colour.
  info.points.fill(aecorv::Vec2{0.0f, 0.0f});
  const struct {
    PixelFormat format;
    float want[4];
  } cases[] = {
      {PixelFormat::k8, {255.0f, 128.0f, 255.0f, 0.0f}},
      {PixelFormat::k16, {32768.0f, 16384.0f, 32768.0f, 0.0f}},
      {PixelFormat::k32f, {1.0f, 0.5f, 1.7f, -0.3f}},
  };
  // Channels are listed alpha first. 0.5 becomes 128 in 8-bit (127.5 rounded up) and 16384 in
  // 16-bit. 1.7 is clamped to 255 or 32768, and -0.3 to 0. Float keeps 1.7 and -0.3 unchanged.
  for (const auto& c : cases) {
    World output(c.format, 4, 4);
    ASSERT_EQ(render(output, nullptr, info), PF_Err_NONE);
    float got[4];
    // The far corner (3, 3) is read, away from the stacked points.
    storedChannels(output, 3, 3, got);
    EXPECT_TRUE(sameChannels(got, c.want)) << formatName(c.format) << ": " << got[0] << " "
                                           << got[1] << " " << got[2] << " " << got[3];
  }
}

TEST_F(CpuRenderer, GradientAlphaZeroKeepsTheSampledColour) {
  aecorv::RenderSettings settings = colouredSettings();
  for (aecorv::ColorRGB& c : settings.colors) {
    c.a = 0.0f;
  }
  const ACVRenderInfo info = makeRecord(16, 16, settings);
  World output(PixelFormat::k32f, 16, 16);
  ASSERT_EQ(render(output, nullptr, info), PF_Err_NONE);
  // With no input, the whole output still has to match the reference model even though every
  // gradient alpha is 0.
  EXPECT_EQ(countMismatches(output, nullptr, info), 0);
  const PF_PixelFloat& p = output.pixelFloat(7, 9);
  // Alpha is 0, yet the colour channels keep the sampled point colour instead of being scaled to
  // black.
  EXPECT_EQ(p.alpha, 0.0f);
  EXPECT_GT(p.red + p.green + p.blue, 0.9f);  // a point colour, not black
}

TEST_F(CpuRenderer, AbortAtRow64KeepsTheRowsWritten) {
  const ACVRenderInfo info = makeRecord(5, 100);
  World output(PixelFormat::k8, 5, 100);
  output.fillBytes(kUntouched);
  host.abortFrom(3, 77);  // the third check is the one before row 64
  // The abort callback's error, 77, is returned unchanged.
  EXPECT_EQ(render(output, nullptr, info), 77);
  // Abort is asked before rows 0, 32 and 64, and the third answer stops the render, so rows 0..63
  // are the only ones written.
  EXPECT_EQ(host.abortCalls(), 3);
  for (A_long y = 0; y < 100; ++y) {
    for (A_long x = 0; x < 5; ++x) {
      float got[4];
      storedChannels(output, x, y, got);
      // Rows already written must match the reference; every later row must still hold kUntouched
      // in all four channels.
      if (y < 64) {
        float want[4];
        expectedChannels(PixelFormat::k8, expectedPixel(info, 0, 0, x, y, 1.0f), want);
        ASSERT_TRUE(sameChannels(got, want)) << x << ", " << y;
      } else {
        const PF_Pixel& p = output.pixel8(x, y);
        ASSERT_TRUE(p.alpha == kUntouched && p.red == kUntouched && p.green == kUntouched &&
                    p.blue == kUntouched)
            << x << ", " << y;
      }
    }
  }
  EXPECT_TRUE(host.suitesBalanced());
}

TEST_F(CpuRenderer, AbortIsAskedEvery32Rows) {
  const ACVRenderInfo info = makeRecord(4, 4);
  const struct {
    A_long width;
    A_long height;
    int abortCalls;
  } cases[] = {{0, 70, 3}, {2, 64, 2}, {2, 65, 3}, {1, 1, 1}, {3, 0, 0}};
  for (const auto& c : cases) {
    // The call record is cleared so each case counts only its own abort checks.
    host.calls().clear();
    World output(PixelFormat::k16, c.width, c.height);
    EXPECT_EQ(render(output, nullptr, info), PF_Err_NONE);
    EXPECT_EQ(host.abortCalls(), c.abortCalls) << c.width << "x" << c.height;
  }
}

TEST_F(CpuRenderer, HeightZeroStillQueriesTheOutput) {
  const ACVRenderInfo info = makeRecord(4, 4);
  World output(PixelFormat::k8, 4, 0);
  EXPECT_EQ(render(output, nullptr, info), PF_Err_NONE);
  // Even with no rows, the world suite is acquired once and the output format is queried once, but
  // abort is never asked.
  EXPECT_EQ(worldSuiteAcquires(), 1);
  EXPECT_EQ(host.calls().count("PF_GetPixelFormat"), 1);
  EXPECT_EQ(host.abortCalls(), 0);

  // The first format query then fails with 9, which the render returns; after that, a missing
  // world suite returns A_Err_MISSING_SUITE.
  host.calls().failNth("PF_GetPixelFormat", 1, 9);
  EXPECT_EQ(render(output, nullptr, info), 9);
  host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, SuiteMissing::kError);
  EXPECT_EQ(render(output, nullptr, info), A_Err_MISSING_SUITE);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST_F(CpuRenderer, MissingWorldSuiteReportsTheMessage) {
  const ACVRenderInfo info = makeRecord(4, 4);
  // The suite is withheld in both ways the host supports: an error on acquire, or a null suite
  // pointer.
  for (const SuiteMissing how : {SuiteMissing::kError, SuiteMissing::kNull}) {
    host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, how);
    World output(PixelFormat::k32f, 4, 4);
    output.fillBytes(kUntouched);
    PF_OutData out = Host::freshOutData();
    // A flag that is already set must survive; the render only adds the display-error flag.
    out.out_flags = PF_OutFlag_NON_PARAM_VARY;
    EXPECT_EQ(render(output, nullptr, info, &out), A_Err_MISSING_SUITE);
    EXPECT_EQ(out.out_flags, PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    EXPECT_STREQ(out.return_msg, "Not able to acquire AEFX Suite.");
    // Nothing is written and abort is never asked once the suite is missing.
    EXPECT_TRUE(allBytesAre(output, kUntouched));
    EXPECT_EQ(host.abortCalls(), 0);

    // Without out-data only the error comes back.
    EXPECT_EQ(render(output, nullptr, info, nullptr), A_Err_MISSING_SUITE);
    EXPECT_TRUE(allBytesAre(output, kUntouched));
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

TEST_F(CpuRenderer, OutputFormatQueryFailure) {
  const ACVRenderInfo info = makeRecord(4, 4);
  World output(PixelFormat::k16, 4, 4);
  output.fillBytes(kUntouched);
  PF_OutData out = Host::freshOutData();
  // The first PF_GetPixelFormat call, the output's own query, fails with error 9.
  host.calls().failNth("PF_GetPixelFormat", 1, 9);
  EXPECT_EQ(render(output, nullptr, info, &out), 9);
  EXPECT_TRUE(allBytesAre(output, kUntouched));
  // Unlike a missing suite, a failed format query sets no out-data flag and no message, and the
  // acquired suite is still released once.
  EXPECT_EQ(out.out_flags, 0);
  EXPECT_EQ(host.acquireCount(kPFWorldSuite), 1);
  EXPECT_EQ(host.releaseCount(kPFWorldSuite), 1);
}

// A failed (or empty) input format query reads the input in the output's format: here the
// bytes of a 16-bit input are read as 8-bit pixels.
TEST_F(CpuRenderer, InputFormatQueryFailureReadsAsOutputFormat) {
  const ACVRenderInfo info = makeRecord(6, 2);
  World input(PixelFormat::k16, 6, 2);
  for (A_long x = 0; x < 6; ++x) {
    // Each 16-bit pixel has distinct bytes per column, so reading them as 8-bit pixels gives
    // different alphas across the row.
    input.pixel16(x, 0) =
        PF_Pixel16{static_cast<A_u_short>(0x0100 + 40 * x), 0, static_cast<A_u_short>(90 + x), 0};
    input.pixel16(x, 1) = PF_Pixel16{0, 0, 200, 0};
  }
  for (const PF_Err injected : {PF_Err{11}, PF_Err{PF_Err_NONE}}) {
    // The second format query, for the input, is made to fail once with error 11 and once with
    // PF_Err_NONE. The render must succeed both times.
    host.calls().failNth("PF_GetPixelFormat", 2, injected);
    World output(PixelFormat::k8, 6, 2);
    ASSERT_EQ(render(output, input.get(), info), PF_Err_NONE);
    const auto* inBytes = static_cast<const std::uint8_t*>(input.get()->data);
    for (A_long y = 0; y < 2; ++y) {
      for (A_long x = 0; x < 6; ++x) {
        // The expected alpha is the raw byte at offset 4x in the input row, where an 8-bit reading
        // finds pixel x's alpha; the test therefore does not depend on byte order.
        const std::uint8_t byte =
            inBytes[static_cast<size_t>(y) * static_cast<size_t>(input.rowBytes()) +
                    4u * static_cast<size_t>(x)];
        float want[4];
        float got[4];
        expectedChannels(PixelFormat::k8,
                         expectedPixel(info, 0, 0, x, y, static_cast<float>(byte) / 255.0f), want);
        storedChannels(output, x, y, got);
        EXPECT_TRUE(sameChannels(got, want)) << injected << ": " << x << ", " << y;
      }
    }
  }
}

TEST_F(CpuRenderer, MissingArguments) {
  const ACVRenderInfo info = makeRecord(4, 4);
  World output(PixelFormat::k8, 4, 4);
  World noData(PixelFormat::k8, 4, 4, World::Options{0, 0, 0, true});
  // Null in-data, a null output, and an output world without data each give
  // PF_Err_BAD_CALLBACK_PARAM.
  EXPECT_EQ(renderCpuWorld(nullptr, nullptr, output.get(), nullptr, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(renderCpuWorld(host.inData(), nullptr, nullptr, nullptr, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(renderCpuWorld(host.inData(), nullptr, noData.get(), output.get(), info),
            PF_Err_BAD_CALLBACK_PARAM);
  // These argument checks come before any suite is acquired.
  EXPECT_EQ(host.calls().count("AcquireSuite"), 0);
}

TEST_F(CpuRenderer, DegenerateRecordRendersAsItsBounds) {
  // Zero width, negative height, and zero or negative downsampling.
  ACVRenderInfo degenerate = makeRecord(0, -4);
  degenerate.downsampleX = 0.0f;
  degenerate.downsampleY = -1.0f;
  ACVRenderInfo bounded = degenerate;
  // These are the bounds the degenerate values should be raised to: a 1×1 layer and 0.000001
  // downsampling.
  bounded.layerWidth = 1;
  bounded.layerHeight = 1;
  bounded.downsampleX = 0.000001f;
  bounded.downsampleY = 0.000001f;
  World a(PixelFormat::k32f, 3, 3);
  World b(PixelFormat::k32f, 3, 3);
  ASSERT_EQ(render(a, nullptr, degenerate), PF_Err_NONE);
  ASSERT_EQ(render(b, nullptr, bounded), PF_Err_NONE);
  for (A_long y = 0; y < 3; ++y) {
    for (A_long x = 0; x < 3; ++x) {
      // Bytewise comparison, so NaN pixels must match exactly as well.
      EXPECT_EQ(std::memcmp(&a.pixelFloat(x, y), &b.pixelFloat(x, y), sizeof(PF_PixelFloat)), 0);
    }
  }
  // The bounded record must also agree with the reference model pixel by pixel.
  EXPECT_EQ(countMismatches(a, nullptr, bounded), 0);
}

}  // namespace
