// The CPU renderer's eight-pixel paths against its scalar path: every byte of every output row
// (padding included) equal, over a table of records, world layouts and pixel formats, and the
// same abort behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ACVCpuRenderer.h"
#include "RenderTestSupport.h"
#include "model/GradientLanes.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define CORVANE_TEST_MXCSR 1
#endif

namespace {

using namespace rendertest;
using corvane::host::PixelValue;

const float kNaNf = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const float kHuge = 3.0e38f;
// Fill byte written over every output world before it is rendered, so a byte that still holds it
// afterwards was not written by the path.
constexpr std::uint8_t kUntouched = 0x5A;
constexpr A_long kIntMax = std::numeric_limits<A_long>::max();
// The ends of the A_long range give origins and layer sizes where coordinate arithmetic nears
// overflow.
constexpr A_long kIntMin = std::numeric_limits<A_long>::min();

const PixelFormat kFormats[] = {PixelFormat::k8, PixelFormat::k16, PixelFormat::k32f};
// kBest is left out because it resolves to one of these lane paths or to the scalar path, which is
// the reference.
const CpuRenderPath kLanePaths[] = {CpuRenderPath::kLanesLibraryExp,
                                    CpuRenderPath::kLanesVectorExp};

// Used only in failure and trace messages; the trailing "?" covers a value outside the
// enumerators, since the switch has no default.
const char* pathName(CpuRenderPath path) {
  switch (path) {
    case CpuRenderPath::kBest:
      return "best";
    case CpuRenderPath::kScalar:
      return "scalar";
    case CpuRenderPath::kLanesLibraryExp:
      return "lanes with the library's expf";
    case CpuRenderPath::kLanesVectorExp:
      return "lanes with the vector exponential";
  }
  return "?";
}

// The lane paths this machine runs; a test without any is skipped.
std::vector<CpuRenderPath> availableLanePaths() {
  std::vector<CpuRenderPath> paths;
  for (const CpuRenderPath path : kLanePaths) {
    // Keeps only the paths cpuRenderPathAvailable reports, so a test never compares a path this
    // build and machine do not run.
    if (cpuRenderPathAvailable(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

// ---- Records ------------------------------------------------------------------------------

struct RecordCase {
  const char* name;
  // A factory rather than a stored record, so each test builds its own ACVRenderInfo from the
  // shared table.
  std::function<ACVRenderInfo()> make;
};

// Starts from colouredSettings, lets the caller alter any field, then builds a record of the given
// layer size around the result.
ACVRenderInfo withSettings(A_long width, A_long height,
                           const std::function<void(aecorv::RenderSettings&)>& change) {
  aecorv::RenderSettings settings = colouredSettings();
  change(settings);
  return makeRecord(width, height, settings);
}

// Colours and opacities outside 0..1, NaN and infinite, point by point.
void oddColours(aecorv::RenderSettings& s) {
  const aecorv::ColorRGB colours[aecorv::kPointCount] = {
      {0.5f, 1.7f, -0.3f, 1.0f},   {kNaNf, 0.2f, 0.3f, 0.8f},  {0.1f, kInf, 0.9f, kNaNf},
      {0.4f, 0.4f, -kInf, -0.5f},  {0.9f, 0.1f, 0.6f, 2.0f},   {-0.0f, 0.0f, 1.0f, 0.0f},
      {1e30f, -1e30f, 0.5f, kInf}, {0.3f, 0.7f, kNaNf, 0.25f},
  };
  // Copies the table entry by entry, so every point gets a colour whose channels or opacity
  // include out-of-range, NaN, infinite or signed-zero values.
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    s.colors[static_cast<size_t>(i)] = colours[i];
  }
}

const std::vector<RecordCase>& recordCases() {
  // A function-local static, built on the first call and shared by every test that walks the
  // table.
  static const std::vector<RecordCase> cases = {
      {"defaults", [] { return makeRecord(40, 30); }},
      {"downsampled",
       [] {
         ACVRenderInfo info = makeRecord(40, 30);
         info.downsampleX = 0.5f;
         // One third is not exact in float, so the pixel-to-layer mapping rounds differently than
         // with the exact 0.5 in x.
         info.downsampleY = 1.0f / 3.0f;
         return info;
       }},
      {"later time, wide layer",
       [] {
         return withSettings(97, 13, [](aecorv::RenderSettings& s) {
           s.time = 3.7f;
           s.seed = 12345;
         });
       }},
      {"hard cells and thin alpha-0 bands",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           // A tiny blend radius with a steep gamma gives hard cell borders, and opacity 0.3 on
           // every point keeps the weighted sums small.
           s.blendRadius = 0.02f;
           s.gamma = 4.0f;
           for (aecorv::ColorRGB& c : s.colors) {
             c.a = 0.3f;
           }
         });
       }},
      {"opacities 0",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           for (aecorv::ColorRGB& c : s.colors) {
             c.a = 0.0f;
           }
         });
       }},
      {"odd colours", [] { return withSettings(40, 30, oddColours); }},
      {"odd colours, tiny radius",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           oddColours(s);
           s.blendRadius = 0.0001f;
         });
       }},
      {"sigma and gamma NaN",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           s.blendRadius = kNaNf;
           s.gamma = kNaNf;
         });
       }},
      {"sigma and gamma infinite",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           // Infinite sigma and gamma push the weight arithmetic through infinity and NaN, where
           // lane and scalar code must still produce the same bytes.
           s.blendRadius = kInf;
           s.gamma = kInf;
         });
       }},
      {"sigma infinite, gamma 1",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) { s.blendRadius = kInf; });
       }},
      {"gamma infinite",
       [] { return withSettings(40, 30, [](aecorv::RenderSettings& s) { s.gamma = kInf; }); }},
      {"sigma huge, gamma tiny",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           s.blendRadius = kHuge;
           s.gamma = -3.0f;
         });
       }},
      {"sigma 0, gamma huge",
       [] {
         return withSettings(40, 30, [](aecorv::RenderSettings& s) {
           s.blendRadius = 0.0f;
           s.gamma = kHuge;
         });
       }},
      {"points not finite, on top of each other and far away",
       [] {
         ACVRenderInfo info = makeRecord(40, 30);
         info.points[0] = aecorv::Vec2{kNaNf, 0.5f};
         info.points[1] = aecorv::Vec2{0.25f, 0.25f};
         info.points[2] = aecorv::Vec2{0.25f, 0.25f};  // a tie with point 1
         info.points[3] = aecorv::Vec2{kInf, -kInf};
         info.points[4] = aecorv::Vec2{1e20f, -1e20f};
         info.points[5] = aecorv::Vec2{0.75f, 0.25f};  // mirrors point 1 about x = 0.5
         info.points[6] = aecorv::Vec2{-0.0f, 1.0f};
         info.points[7] = aecorv::Vec2{0.5f, kNaNf};
         return info;
       }},
      {"opacity sum of exactly the threshold under one pixel",
       [] {
         // Point 0 at the centre of layer pixel (6, 5), formed as the renderer maps it, with
         // opacity 1e-20: there the opacity-weighted sum is exactly 1e-20 and the weight sum 1.
         ACVRenderInfo info = makeRecord(40, 30);
         // The divisions mirror the renderer's mapping with a downsample factor of 1: u = 6.5 / 1
         // / 40 = 0.1625 and v = 5.5 / 1 / 30, so the float equals the renderer's coordinate bit
         // for bit.
         const float u = (static_cast<float>(6) + 0.5f) / 1.0f / 40.0f;
         const float v = (static_cast<float>(5) + 0.5f) / 1.0f / 30.0f;
         // Every other point is sent far off the layer so that, at that pixel, only point 0
         // carries weight.
         info.points.fill(aecorv::Vec2{100.0f, -100.0f});
         info.points[0] = aecorv::Vec2{u, v};
         info.settings.colors[0] = aecorv::ColorRGB{1.5f, -0.25f, 0.5f, 1e-20f};
         info.settings.blendRadius = 0.2f;
         info.settings.gamma = 3.0f;
         return info;
       }},
      {"every point at one place",
       [] {
         ACVRenderInfo info = makeRecord(40, 30);
         info.points.fill(aecorv::Vec2{0.5f, 0.5f});
         return info;
       }},
      {"degenerate layer and downsampling",
       [] {
         // Zero width, negative height and zero or negative downsampling factors test how both
         // paths handle a layer with no valid extent.
         ACVRenderInfo info = makeRecord(0, -4);
         info.downsampleX = 0.0f;
         info.downsampleY = -1.0f;
         return info;
       }},
      {"huge downsampling factors",
       [] {
         ACVRenderInfo info = makeRecord(40, 30);
         info.downsampleX = kHuge;
         info.downsampleY = kInf;
         return info;
       }},
      {"NaN downsampling factors",
       [] {
         ACVRenderInfo info = makeRecord(40, 30);
         info.downsampleX = kNaNf;
         info.downsampleY = kNaNf;
         return info;
       }},
      {"huge layer",
       [] {
         // Both layer dimensions at the A_long maximum with a tiny x factor stress the mapping far
         // beyond any output world.
         ACVRenderInfo info = makeRecord(kIntMax, kIntMax);
         info.downsampleX = 0.000001f;
         return info;
       }},
  };
  return cases;
}

// ---- Worlds -------------------------------------------------------------------------------

struct Layout {
  // Size, origin and pad for the output world and for the input world, each passed to
  // World::Options.
  const char* name;
  A_long outWidth, outHeight, outOriginX, outOriginY, outPad;
  A_long inWidth, inHeight, inOriginX, inOriginY, inPad;
};

// Widths that are and are not multiples of eight, origins of both signs, outputs reaching past
// the input on every side, and origins near the ends of the 32-bit range.
const Layout kLayouts[] = {
    {"13 x 37 over 11 x 33", 13, 37, 2, -1, 12, 11, 33, 0, 0, 8},
    {"16 x 3 inside", 16, 3, 3, 4, 0, 40, 30, 0, 0, 0},
    {"1 x 5", 1, 5, 0, 0, 4, 1, 5, 0, 0, 0},
    {"7 x 2, negative origin", 7, 2, -9, -3, 0, 20, 20, -12, -4, 4},
    {"25 x 4 across the input", 25, 4, -7, 1, 3, 9, 3, -2, 2, 16},
    {"33 x 2 near the largest origin", 33, 2, kIntMax - 20, kIntMax - 1, 0, 40, 3, kIntMax - 30,
     kIntMax - 2, 0},
    {"9 x 2 near the smallest origin", 9, 2, kIntMin, kIntMin + 1, 0, 9, 2, kIntMin + 3, kIntMin,
     0},
    {"0 x 3", 0, 3, 0, 0, 0, 4, 4, 0, 0, 0},
};

// kNone passes a null input world, kNoData a world without a pixel buffer, and the others a filled
// world of that depth.
enum class Source { kNone, kNoData, k8, k16, k32f };
const Source kSources[] = {Source::kNone, Source::kNoData, Source::k8, Source::k16, Source::k32f};

const char* sourceName(Source source) {
  switch (source) {
    case Source::kNone:
      return "no input";
    case Source::kNoData:
      return "input without pixels";
    case Source::k8:
      return "8-bit input";
    case Source::k16:
      return "16-bit input";
    case Source::k32f:
      return "float input";
  }
  return "?";
}

// Alphas with holes (0), partial and full values, values above full scale (16 bits) and, in
// float, values outside 0..1, infinities, NaN, subnormals and -0. The colour channels carry
// values that the renderer must ignore.
void fillInput(World& input) {
  // The table lengths, 15, 10 and 8, match the moduli used below, so every entry is reachable.
  const float floats[] = {0.0f,  0.25f,  1.0f,  1.5f,   -0.25f, kNaNf,   0.7f, kInf,
                          -kInf, 1e-40f, -0.0f, 0.999f, 0.0f,   1.0e-7f, 2.0f};
  const A_u_short shorts[] = {0, 1, 16384, 32767, 32768, 32769, 40000, 65535, 0, 12345};
  const A_u_char bytes[] = {0, 1, 127, 128, 254, 255, 0, 77};
  for (A_long y = 0; y < input.height(); ++y) {
    for (A_long x = 0; x < input.width(); ++x) {
      // Stepping 7 per column and 3 per row spreads the table across each eight-pixel group; for x
      // = 2, y = 1, k = 17 picks bytes entry 1, shorts entry 7 and floats entry 2.
      const size_t k = static_cast<size_t>(x * 7 + y * 3);
      switch (input.format()) {
        case PixelFormat::k8:
          input.pixel8(x, y) = PF_Pixel{bytes[k % 8], 9, 8, 7};
          break;
        case PixelFormat::k16:
          input.pixel16(x, y) = PF_Pixel16{shorts[k % 10], 9, 8, 7};
          break;
        case PixelFormat::k32f:
          input.pixelFloat(x, y) = PF_PixelFloat{floats[k % 15], kNaNf, -1.0f, 9.0f};
          break;
      }
    }
  }
}

// The bytes of every row of a world, padding included (its data at rowBytes per row).
std::vector<std::uint8_t> rowBytesOf(const World& world) {
  std::vector<std::uint8_t> bytes;
  // A world without data yields an empty vector, so two such worlds compare equal.
  if (!world.hasData()) {
    return bytes;
  }
  const auto* data = static_cast<const std::uint8_t*>(world.get()->data);
  // The copy spans rowBytes times height, so any bytes between a row's last pixel and the next row
  // are compared too.
  const size_t size = static_cast<size_t>(world.rowBytes()) * static_cast<size_t>(world.height());
  bytes.assign(data, data + size);
  return bytes;
}

// The index of the first differing byte as a pixel position, for the failure message.
std::string firstDifference(const std::vector<std::uint8_t>& want,
                            const std::vector<std::uint8_t>& got, const World& world) {
  // Only the common prefix is scanned. With rowBytes 64 and a 4-byte pixel, byte 70 reports pixel
  // 1 of row 1; a byte in the row padding reports a pixel index past the width.
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (want[i] != got[i]) {
      const size_t rowBytes = static_cast<size_t>(world.rowBytes());
      const size_t pixel = corvane::host::pixelSize(world.format());
      return "byte " + std::to_string(i) + " (pixel " + std::to_string(i % rowBytes / pixel) +
             ", " + std::to_string(i / rowBytes) + "): scalar " + std::to_string(want[i]) +
             ", lanes " + std::to_string(got[i]);
    }
  }
  // "none" when the vectors are equal, "sizes differ" when one is a prefix of the other.
  return want.size() == got.size() ? "none" : "sizes differ";
}

class CpuRendererSimd : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so the fixture tests run only where at least one
    // lane path exists.
    paths = availableLanePaths();
    if (paths.empty()) {
      GTEST_SKIP() << "this processor runs no lanes";
    }
  }

  // Renders one frame on the scalar path and on every lane path into fresh worlds of the same
  // layout and compares the outputs byte for byte.
  void compareFrame(const ACVRenderInfo& info, const Layout& layout, Source source,
                    PixelFormat outFormat) {
    // kNone and kNoData also get a float world: with kNone it is never handed to the renderer, and
    // with kNoData it holds no pixels to read.
    const PixelFormat inFormat = source == Source::k8    ? PixelFormat::k8
                                 : source == Source::k16 ? PixelFormat::k16
                                                         : PixelFormat::k32f;
    World input(inFormat, layout.inWidth, layout.inHeight,
                World::Options{layout.inOriginX, layout.inOriginY, layout.inPad,
                               source == Source::kNoData});
    // Only a world with pixels is filled; the kNoData case is built without a buffer.
    if (input.hasData()) {
      fillInput(input);
    }
    // The world is built even for kNone, so the guard check at the end runs for every source.
    const PF_EffectWorld* inputWorld = source == Source::kNone ? nullptr : input.get();

    auto render = [&](CpuRenderPath path, World& output) {
      // Both the reference and each lane output start from the same fill, so a byte that one path
      // skips and the other writes shows up as a difference.
      output.fillBytes(kUntouched);
      const PF_Err err =
          renderCpuWorld(host.inData(), nullptr, output.get(), inputWorld, info, path);
      EXPECT_EQ(err, PF_Err_NONE) << pathName(path);
      // The guard check catches writes outside the world's buffer, which the byte comparison of
      // rows alone would miss.
      EXPECT_TRUE(output.guardsIntact()) << pathName(path);
    };
    const World::Options outOptions{layout.outOriginX, layout.outOriginY, layout.outPad, false};
    World reference(outFormat, layout.outWidth, layout.outHeight, outOptions);
    // The scalar frame is rendered once per call and serves as the reference for every lane path.
    render(CpuRenderPath::kScalar, reference);
    const std::vector<std::uint8_t> want = rowBytesOf(reference);
    for (const CpuRenderPath path : paths) {
      // Each lane path gets a fresh world, so nothing left by an earlier path can hide a skipped
      // byte.
      World output(outFormat, layout.outWidth, layout.outHeight, outOptions);
      render(path, output);
      const std::vector<std::uint8_t> got = rowBytesOf(output);
      EXPECT_TRUE(got == want) << pathName(path) << ": first difference at "
                               << firstDifference(want, got, output);
      // Counts lane renders across the whole test; the first test requires it to be non-zero, so
      // an empty table cannot pass silently.
      ++framesCompared;
    }
    // The renderer reads the input; its guards must still be intact after all the renders.
    EXPECT_TRUE(input.guardsIntact());
  }

  Host host;
  std::vector<CpuRenderPath> paths;
  // Summed over every compareFrame call in one test.
  int framesCompared = 0;
};

TEST_F(CpuRendererSimd, FrameTableEqualsScalarByteForByte) {
  for (const RecordCase& record : recordCases()) {
    // One record serves every layout, source and output format, because compareFrame does not
    // alter it.
    const ACVRenderInfo info = record.make();
    for (const Layout& layout : kLayouts) {
      for (const Source source : kSources) {
        for (const PixelFormat outFormat : kFormats) {
          SCOPED_TRACE(std::string(record.name) + "; " + layout.name + "; " + sourceName(source) +
                       " -> " + formatName(outFormat) + " output");
          compareFrame(info, layout, source, outFormat);
          // HasFailure also sees EXPECT failures from earlier frames, so the loops stop after the
          // first frame with any failure.
          if (HasFailure()) {
            return;  // one failing frame says enough
          }
        }
      }
    }
  }
  EXPECT_GT(framesCompared, 0);
  // Every suite the renderer acquired from the host across all frames must have been released.
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

#if defined(CORVANE_TEST_MXCSR)

// Hosts may render with subnormal results flushed to zero and subnormal inputs read as zero;
// the paths agree there too.
TEST_F(CpuRendererSimd, FlushToZeroModesEqualScalar) {
  // Flush-to-zero, denormals-are-zero and both together.
  const unsigned modes[] = {_MM_FLUSH_ZERO_ON, _MM_DENORMALS_ZERO_ON,
                            _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON};
  // Saved so the thread's floating-point mode is restored after the loop; compareFrame uses only
  // EXPECT checks, so the loop always reaches the restore.
  const unsigned saved = _mm_getcsr();
  for (const unsigned mode : modes) {
    // OR-ing into the saved value leaves rounding and exception-mask bits as they were.
    _mm_setcsr(saved | mode);
    for (const RecordCase& record : recordCases()) {
      const ACVRenderInfo info = record.make();
      for (const PixelFormat outFormat : kFormats) {
        SCOPED_TRACE("MXCSR mode bits " + std::to_string(mode) + "; " + record.name + "; " +
                     formatName(outFormat) + " output");
        // Layout 0 with float input feeds subnormals such as 1e-40f through the input alpha;
        // layout 4 with no input covers the output-only path.
        compareFrame(info, kLayouts[0], Source::k32f, outFormat);
        compareFrame(info, kLayouts[4], Source::kNone, outFormat);
      }
    }
  }
  _mm_setcsr(saved);
}

#endif

// A frame as the benchmark draws it, downsampled to a quarter, in every depth.
TEST_F(CpuRendererSimd, QuarterHdFrameEqualsScalar) {
  // 1920 by 1080 at a factor of 0.25 gives the 480 by 270 output world declared below.
  ACVRenderInfo info = makeRecord(1920, 1080);
  info.settings.time = 1.25f;
  // The points are recomputed from the altered settings, so they match time 1.25.
  info.points = aecorv::computeAnimatedPoints(info.settings);
  info.downsampleX = 0.25f;
  info.downsampleY = 0.25f;
  const Layout layout{"480 x 270", 480, 270, 0, 0, 0, 480, 270, 0, 0, 0};
  for (const PixelFormat format : kFormats) {
    SCOPED_TRACE(formatName(format));
    // The input depth follows the output depth, as in a host frame.
    const Source source = format == PixelFormat::k8    ? Source::k8
                          : format == PixelFormat::k16 ? Source::k16
                                                       : Source::k32f;
    compareFrame(info, layout, source, format);
  }
}

// Only the pixel code differs: the abort callback is asked before rows 0, 32, 64 ..., a
// non-zero answer comes back unchanged, and the rows before it are written as the scalar path
// writes them while the rest stay untouched.
TEST_F(CpuRendererSimd, AbortCadenceAndPartialFrames) {
  const ACVRenderInfo info = makeRecord(9, 100);
  for (const CpuRenderPath path : paths) {
    SCOPED_TRACE(pathName(path));
    // Failures are cleared once per path; the call log is cleared before each render so abortCalls
    // counts only that render.
    host.calls().clearFailures();
    for (const A_long height : {0, 1, 31, 32, 33, 64, 65, 100}) {
      for (const A_long width : {0, 9}) {
        host.calls().clear();
        World output(PixelFormat::k16, width, height);
        EXPECT_EQ(renderCpuWorld(host.inData(), nullptr, output.get(), nullptr, info, path),
                  PF_Err_NONE);
        // One check per started block of 32 rows: height 0 gives 0, 31 and 32 give 1, 33 and 64
        // give 2, 65 gives 3, 100 gives 4, for width 0 as for width 9.
        EXPECT_EQ(host.abortCalls(), (height + 31) / 32) << width << " x " << height;
      }
    }
    World reference(PixelFormat::k8, 9, 100);
    World output(PixelFormat::k8, 9, 100);
    reference.fillBytes(kUntouched);
    output.fillBytes(kUntouched);
    host.calls().clear();
    host.abortFrom(3, 77);  // the check before row 64
    // The scalar path sets the expected partial frame; the abort code 77 must be returned
    // unchanged.
    EXPECT_EQ(renderCpuWorld(host.inData(), nullptr, reference.get(), nullptr, info,
                             CpuRenderPath::kScalar),
              77);
    host.calls().clear();
    host.abortFrom(3, 77);
    EXPECT_EQ(renderCpuWorld(host.inData(), nullptr, output.get(), nullptr, info, path), 77);
    // Three calls means rendering stopped at the first non-zero answer, with no further checks.
    EXPECT_EQ(host.abortCalls(), 3);
    EXPECT_TRUE(rowBytesOf(output) == rowBytesOf(reference));
    // Row 63, the last before the aborting check, was rendered, while row 64 still holds the fill
    // byte.
    EXPECT_EQ(output.pixel8(4, 63).alpha, 255);
    EXPECT_EQ(output.pixel8(4, 64).alpha, kUntouched);
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// The best path is a lane path where one is available, and a path that is not available renders
// as the scalar one.
TEST(CpuRenderPaths, BestAndUnavailablePaths) {
  // kBest and kScalar count as available on every machine, whatever the processor supports.
  EXPECT_TRUE(cpuRenderPathAvailable(CpuRenderPath::kBest));
  EXPECT_TRUE(cpuRenderPathAvailable(CpuRenderPath::kScalar));
  EXPECT_EQ(cpuRenderPathAvailable(CpuRenderPath::kLanesLibraryExp), aecorv::lanesSupported());
  EXPECT_EQ(cpuRenderPathAvailable(CpuRenderPath::kLanesVectorExp),
            aecorv::vectorExpMatchesLibrary());
  const CpuRenderPath best = bestCpuRenderPath();
  // The vector-exponential lane path is preferred when it matches the library, then the
  // library-exp lane path, then scalar.
  if (aecorv::vectorExpMatchesLibrary()) {
    EXPECT_EQ(best, CpuRenderPath::kLanesVectorExp);
  } else if (aecorv::lanesSupported()) {
    EXPECT_EQ(best, CpuRenderPath::kLanesLibraryExp);
  } else {
    EXPECT_EQ(best, CpuRenderPath::kScalar);
  }
  Host host;
  const ACVRenderInfo info = makeRecord(12, 5);
  World reference(PixelFormat::k32f, 12, 5);
  ASSERT_EQ(renderCpuWorld(host.inData(), nullptr, reference.get(), nullptr, info,
                           CpuRenderPath::kScalar),
            PF_Err_NONE);
  // Every path, available or not, must give the scalar frame, so this loop holds on machines
  // without lanes too.
  for (const CpuRenderPath path :
       {CpuRenderPath::kBest, CpuRenderPath::kLanesLibraryExp, CpuRenderPath::kLanesVectorExp}) {
    World output(PixelFormat::k32f, 12, 5);
    ASSERT_EQ(renderCpuWorld(host.inData(), nullptr, output.get(), nullptr, info, path),
              PF_Err_NONE);
    EXPECT_TRUE(rowBytesOf(output) == rowBytesOf(reference)) << pathName(path);
  }
}

}  // namespace
