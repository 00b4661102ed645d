// Gradient colours and sampling: HSL conversion, default colours and the RBF sampler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "FloatBits.h"
#include "model/GradientModel.h"

namespace {

using aecorv::ColorArray;
using aecorv::ColorRGB;
using aecorv::hslToRgb;
using aecorv::PointArray;
using aecorv::sampleGradient;
using aecorv::Vec2;
using corvane_test::bitsOf;
using corvane_test::floatOf;
using corvane_test::sameBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// ---- hslToRgb / defaultColors --------------------------------------------------------------

struct DefaultColorRow {
  uint32_t r, g, b;
  int r8, g8, b8;
};

TEST(DefaultColors, BitPatternsAndEightBitValues) {
  const DefaultColorRow rows[aecorv::kPointCount] = {
      {0x3F340F66, 0x3EA57A78, 0x3F74F0D8, 179, 82, 244},
      {0x3F74F0D8, 0x3F036651, 0x3EA57A78, 244, 131, 82},
      {0x3F036651, 0x3F74F0D8, 0x3EA57A78, 131, 244, 82},
      {0x3EA57A78, 0x3F4F1800, 0x3F74F0D8, 82, 206, 244},
      {0x3F74F0D8, 0x3EA57A78, 0x3F23D70A, 244, 82, 163},
      {0x3F74F0D8, 0x3F59E83E, 0x3EA57A78, 244, 217, 82},
      {0x3EA57A78, 0x3F23D70A, 0x3F74F0D8, 82, 163, 244},
      {0x3EA57A78, 0x3F74F0D8, 0x3F08CE6F, 82, 244, 136},
  };
  const float hues[aecorv::kPointCount] = {276, 18, 102, 194, 330, 50, 210, 140};
  const ColorArray colors = aecorv::defaultColors();
  auto to8 = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(colors[i].r), rows[i].r);
    EXPECT_EQ(bitsOf(colors[i].g), rows[i].g);
    EXPECT_EQ(bitsOf(colors[i].b), rows[i].b);
    EXPECT_EQ(colors[i].a, 1.0f);
    EXPECT_EQ(to8(colors[i].r), rows[i].r8);
    EXPECT_EQ(to8(colors[i].g), rows[i].g8);
    EXPECT_EQ(to8(colors[i].b), rows[i].b8);
    EXPECT_TRUE(sameBits(hslToRgb(hues[i], 0.88f, 0.64f), colors[i]));
  }
}

struct HslCase {
  float hue, saturation, lightness;
  ColorRGB expected;
};

TEST(HslToRgb, SextantsAndLimits) {
  // Full saturation at lightness 0.5: C = 1, m = 0, every value exact.
  const HslCase cases[] = {
      {0, 1, 0.5f, {1, 0, 0, 1}},
      {30, 1, 0.5f, {1, 0.5f, 0, 1}},
      {60, 1, 0.5f, {1, 1, 0, 1}},
      {90, 1, 0.5f, {0.5f, 1, 0, 1}},
      {120, 1, 0.5f, {0, 1, 0, 1}},
      {150, 1, 0.5f, {0, 1, 0.5f, 1}},
      {180, 1, 0.5f, {0, 1, 1, 1}},
      {210, 1, 0.5f, {0, 0.5f, 1, 1}},
      {240, 1, 0.5f, {0, 0, 1, 1}},
      {270, 1, 0.5f, {0.5f, 0, 1, 1}},
      {300, 1, 0.5f, {1, 0, 1, 1}},
      {330, 1, 0.5f, {1, 0, 0.5f, 1}},
      {360, 1, 0.5f, {1, 0, 0, 1}},
      {-90, 1, 0.5f, {0.5f, 0, 1, 1}},
      {750, 1, 0.5f, {1, 0.5f, 0, 1}},
      {-330, 1, 0.5f, {1, 0.5f, 0, 1}},
      {200, 0.88f, 1, {1, 1, 1, 1}},
      {20, 0.0f, 1, {1, 1, 1, 1}},
      {200, 0.88f, 0, {0, 0, 0, 1}},
      {20, 1.0f, 0, {0, 0, 0, 1}},
      {100, 1, 2.5f, {1, 1, 1, 1}},
      {100, 1, -1, {0, 0, 0, 1}},
      {100, 1, kNaN, {1, 1, 1, 1}},
      {100, 0, 0.25f, {0.25f, 0.25f, 0.25f, 1}},
      {100, -3, 0.25f, {0.25f, 0.25f, 0.25f, 1}},
  };
  for (const HslCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hue << " " << c.saturation << " " << c.lightness);
    const ColorRGB got = hslToRgb(c.hue, c.saturation, c.lightness);
    EXPECT_EQ(got.r, c.expected.r);
    EXPECT_EQ(got.g, c.expected.g);
    EXPECT_EQ(got.b, c.expected.b);
    EXPECT_EQ(got.a, 1.0f);
  }
}

TEST(HslToRgb, HueWrapsInWholeTurns) {
  EXPECT_TRUE(sameBits(hslToRgb(-84, 0.88f, 0.64f), hslToRgb(276, 0.88f, 0.64f)));
  EXPECT_TRUE(sameBits(hslToRgb(360, 0.88f, 0.64f), hslToRgb(0, 0.88f, 0.64f)));
  EXPECT_TRUE(sameBits(hslToRgb(-360, 0.88f, 0.64f), hslToRgb(0, 0.88f, 0.64f)));
  EXPECT_TRUE(sameBits(hslToRgb(738, 0.88f, 0.64f), hslToRgb(18, 0.88f, 0.64f)));
}

TEST(HslToRgb, NonFiniteHueTakesTheLastSextant) {
  const ColorRGB ref = hslToRgb(330, 0.88f, 0.64f);  // (C, 0, X) + m
  for (float hue : {kNaN, kInf, -kInf}) {
    SCOPED_TRACE(hue);
    const ColorRGB got = hslToRgb(hue, 0.88f, 0.64f);
    EXPECT_EQ(bitsOf(got.r), bitsOf(ref.r));
    EXPECT_EQ(bitsOf(got.g), bitsOf(ref.g));  // m alone
    EXPECT_TRUE(std::isnan(got.b));
    EXPECT_EQ(got.a, 1.0f);
  }
}

// ---- sampleGradient -------------------------------------------------------------------------

// The eight reference points at time 0 (seed 1, speed 1, scales 100), as float bits.
PointArray referencePoints() {
  const uint32_t bits[aecorv::kPointCount][2] = {
      {0x3EE61660, 0x3E32235C}, {0x3F71E06D, 0x3EF39715}, {0x3F75E9D0, 0x3F7DC1F4},
      {0x3F522926, 0x3F800000}, {0x3F308164, 0x3D9F69DC}, {0x3F0891EF, 0x3EA774D1},
      {0x3F800000, 0x3EA371D0}, {0x3F02BCEC, 0x3E9BB41D}};
  PointArray p;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    p[i] = Vec2{floatOf(bits[i][0]), floatOf(bits[i][1])};
  }
  return p;
}

// Points parked so far away that their weights are exactly 0 at any sigma used here.
PointArray parkedPoints() {
  PointArray p;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    p[i] = Vec2{100.0f + static_cast<float>(i), -100.0f};
  }
  return p;
}

ColorArray distinctColors(float opacity) {
  ColorArray c;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    const float v = static_cast<float>(i) * 0.125f;
    c[i] = ColorRGB{v, 1.0f - v, 0.25f + v * 0.5f, opacity};
  }
  return c;
}

TEST(SampleGradient, ReferenceSamplesAtTheCentre) {
  const PointArray points = referencePoints();
  const ColorArray colors = aecorv::defaultColors();
  const ColorRGB blended = sampleGradient({0.5f, 0.5f}, points, colors, 0.24f, 1.0f);
  EXPECT_NEAR(blended.r, 0.675594, 6e-7);
  EXPECT_NEAR(blended.g, 0.812481, 6e-7);
  EXPECT_NEAR(blended.b, 0.488997, 6e-7);
  EXPECT_EQ(blended.a, 1.0f);
  // Every weight vanishes: point 5's colour exactly as stored.
  const ColorRGB cell = sampleGradient({0.5f, 0.5f}, points, colors, 0.01f, 4.0f);
  EXPECT_TRUE(sameBits(cell, colors[5]));
  EXPECT_EQ(bitsOf(cell.g), 0x3F59E83Eu);
}

TEST(SampleGradient, PositionOnAPointHasWeightOne) {
  // Point 0 under uv (opacity 1), point 1 one sigma away (opacity 0): alpha = 1 / (1 + e^-1).
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(0.0f);
  const Vec2 uv{0.3f, 0.6f};
  points[0] = uv;
  points[1] = Vec2{0.8f, 0.6f};
  colors[0].a = 1.0f;
  const float dx = uv.x - points[1].x;
  const float w1 = std::exp((-(dx * dx) / 0.25f) * 1.0f);
  const ColorRGB got = sampleGradient(uv, points, colors, 0.5f, 1.0f);
  EXPECT_EQ(got.a, 1.0f / (1.0f + w1));
  EXPECT_EQ(got.r, colors[0].r);
  EXPECT_EQ(got.g, colors[0].g);
  EXPECT_EQ(got.b, colors[0].b);
}

struct TieCase {
  int first, second;  // two points at the same distance from uv; all others parked
};

TEST(SampleGradient, TieKeepsTheLowerIndex) {
  const TieCase cases[] = {{0, 1}, {3, 6}, {2, 7}, {4, 5}};
  for (const TieCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " vs " << c.second);
    PointArray points = parkedPoints();
    const ColorArray colors = distinctColors(1.0f);
    points[c.first] = Vec2{0.5f, 0.25f};
    points[c.second] = Vec2{0.5f, 0.75f};
    // Far from both: every weight vanishes, the nearest colour decides.
    const ColorRGB far = sampleGradient({0.5f, 0.5f}, points, colors, 0.01f, 1.0f);
    EXPECT_TRUE(sameBits(far, colors[c.first]));
    // Move the higher index a little closer: it wins.
    points[c.second].y = 0.7499f;
    const ColorRGB closer = sampleGradient({0.5f, 0.5f}, points, colors, 0.01f, 1.0f);
    EXPECT_TRUE(sameBits(closer, colors[c.second]));
  }
}

TEST(SampleGradient, FarFieldReturnsTheStoredColourUnlimited) {
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(1.0f);
  points[2] = Vec2{0.2f, 0.2f};
  points[6] = Vec2{0.9f, 0.9f};
  colors[2] = ColorRGB{1.5f, -0.25f, 0.5f, 0.3f};
  colors[6] = ColorRGB{0.1f, 0.2f, 0.3f, 1.7f};
  // 7 sigma from point 2, farther from point 6.
  EXPECT_TRUE(sameBits(sampleGradient({0.2f, 0.27f}, points, colors, 0.01f, 1.0f), colors[2]));
  EXPECT_TRUE(sameBits(sampleGradient({0.9f, 0.83f}, points, colors, 0.01f, 1.0f), colors[6]));
  // Gamma shortens the reach: 3.5 sigma with gamma 4 is as far as 7 sigma with gamma 1.
  EXPECT_TRUE(sameBits(sampleGradient({0.2f, 0.235f}, points, colors, 0.01f, 4.0f), colors[2]));
  EXPECT_FALSE(sameBits(sampleGradient({0.2f, 0.235f}, points, colors, 0.01f, 1.0f), colors[2]));
}

TEST(SampleGradient, ThinBandWithoutOpacityGivesAlphaZero) {
  // One live point of opacity 0.5 at a distance where its weight w lies in (1e-20, 2e-20]:
  // wsum = w is above the threshold, the opacity-weighted sum 0.5 w is not.
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(1.0f);
  points[4] = Vec2{0.5f, 0.5f};
  colors[4] = ColorRGB{0.2f, 0.4f, 0.6f, 0.5f};
  const float sigma = 0.01f;
  const Vec2 uv{0.5f, 0.5f + 0.06756f};
  const float dy = uv.y - points[4].y;
  const float w = std::exp((-(dy * dy) / (sigma * sigma)) * 1.0f);
  ASSERT_GT(w, 1e-20f);
  ASSERT_LE(0.5f * w, 1e-20f);
  const ColorRGB got = sampleGradient(uv, points, colors, sigma, 1.0f);
  EXPECT_TRUE(sameBits(got, ColorRGB{0.2f, 0.4f, 0.6f, 0.0f}));
}

TEST(SampleGradient, AllOpacitiesZeroGiveAlphaZeroAndTheNearestColour) {
  const PointArray points = referencePoints();
  const ColorArray colors = distinctColors(0.0f);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    const ColorRGB got = sampleGradient(points[i], points, colors, 0.24f, 1.0f);
    EXPECT_TRUE(sameBits(got, ColorRGB{colors[i].r, colors[i].g, colors[i].b, 0.0f})) << i;
  }
}

TEST(SampleGradient, CoincidentPointsGiveThePlainMean) {
  PointArray points;
  points.fill(Vec2{0.4f, 0.6f});
  const ColorArray colors = aecorv::defaultColors();
  float r = 0, g = 0, b = 0;
  for (const ColorRGB& c : colors) {
    r += c.r;
    g += c.g;
    b += c.b;
  }
  for (Vec2 uv : {Vec2{0.4f, 0.6f}, Vec2{0.5f, 0.5f}, Vec2{0.9f, 0.1f}}) {
    const ColorRGB got = sampleGradient(uv, points, colors, 0.24f, 1.0f);
    EXPECT_NEAR(got.r, r / 8.0f, 1e-6);
    EXPECT_NEAR(got.g, g / 8.0f, 1e-6);
    EXPECT_NEAR(got.b, b / 8.0f, 1e-6);
    EXPECT_EQ(got.a, 1.0f);
  }
}

TEST(SampleGradient, MeanIsLimitedToUnitRange) {
  PointArray points;
  points.fill(Vec2{0.5f, 0.5f});
  ColorArray colors;
  colors.fill(ColorRGB{2.0f, -1.0f, 0.5f, 3.0f});  // opacity limited to 1 in the weights
  const ColorRGB got = sampleGradient({0.55f, 0.5f}, points, colors, 0.24f, 1.0f);
  EXPECT_TRUE(sameBits(got, ColorRGB{1.0f, 0.0f, 0.5f, 1.0f}));
}

TEST(SampleGradient, NaNInputsSaturateTheMean) {
  const PointArray points = referencePoints();
  const ColorArray colors = aecorv::defaultColors();
  EXPECT_TRUE(sameBits(sampleGradient({kNaN, 0.5f}, points, colors, 0.24f, 1.0f),
                       ColorRGB{1.0f, 1.0f, 1.0f, 1.0f}));
  PointArray withNaN = points;
  withNaN[3].y = kNaN;
  EXPECT_TRUE(sameBits(sampleGradient({0.5f, 0.5f}, withNaN, colors, 0.24f, 1.0f),
                       ColorRGB{1.0f, 1.0f, 1.0f, 1.0f}));
}

// Squared distance and weight of a point, in the sampler's order: the negated squared
// distance divided by sigma squared first, the quotient then multiplied by gamma.
float dist2Of(Vec2 uv, Vec2 p) {
  const float dx = uv.x - p.x;
  const float dy = uv.y - p.y;
  return dx * dx + dy * dy;
}

float weightOf(Vec2 uv, Vec2 p, float sigma, float gamma) {
  return std::exp((-dist2Of(uv, p) / (sigma * sigma)) * gamma);
}

TEST(SampleGradient, ExponentDividesBySigmaSquaredBeforeGamma) {
  // Two live points, every other weight exactly 0: the sample worked out in float from the
  // two weights, once in the sampler's order and once with gamma applied before the division.
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(1.0f);
  const Vec2 uv{0.5f, 0.5f};
  points[0] = Vec2{0.5f, 0.55f};
  points[1] = Vec2{0.5f, 0.68f};
  colors[0] = ColorRGB{0.2f, 0.7f, 0.4f, 1.0f};
  colors[1] = ColorRGB{0.9f, 0.1f, 0.3f, 0.5f};
  const float sigma = 0.3f;
  const float gamma = 1.5f;
  const float s2 = sigma * sigma;
  auto sampleWith = [&](float w0, float w1) {
    const float pw0 = colors[0].a * w0;
    const float pw1 = colors[1].a * w1;
    const float aws = pw0 + pw1;
    return ColorRGB{(colors[0].r * pw0 + colors[1].r * pw1) / aws,
                    (colors[0].g * pw0 + colors[1].g * pw1) / aws,
                    (colors[0].b * pw0 + colors[1].b * pw1) / aws, aws / (w0 + w1)};
  };
  const float d0 = dist2Of(uv, points[0]);
  const float d1 = dist2Of(uv, points[1]);
  const ColorRGB stated = sampleWith(std::exp((-d0 / s2) * gamma), std::exp((-d1 / s2) * gamma));
  const ColorRGB gammaFirst =
      sampleWith(std::exp((-d0 * gamma) / s2), std::exp((-d1 * gamma) / s2));
  ASSERT_FALSE(sameBits(stated, gammaFirst));  // the two orders differ here
  EXPECT_TRUE(sameBits(sampleGradient(uv, points, colors, sigma, gamma), stated));
}

TEST(SampleGradient, WeightSumOfExactlyTheThresholdFallsBackToTheNearestPoint) {
  // Point 0 just far enough that its weight is at most 1e-20, point 1 farther, placed so
  // that the two weights add up to exactly the float 1e-20 (0x1E3CE508).
  ASSERT_EQ(bitsOf(1e-20f), 0x1E3CE508u);
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(1.0f);
  colors[0] = ColorRGB{1.5f, -0.25f, 0.5f, 0.75f};
  const Vec2 uv{0.5f, 0.5f};
  const float sigma = 0.01f;
  auto weightAtY = [&](float y) { return weightOf(uv, Vec2{0.5f, y}, sigma, 1.0f); };
  float y0 = 0.5678f;
  ASSERT_GT(weightAtY(y0), 1e-20f);
  while (weightAtY(y0) > 1e-20f) {
    y0 = std::nextafter(y0, 1.0f);
  }
  const float w0 = weightAtY(y0);
  // Start where point 1's weight is about four times the gap, then move it out until the
  // sum comes down to the threshold; each step changes the sum by less than one unit.
  const double gap = static_cast<double>(1e-20f) - static_cast<double>(w0);
  float y1 =
      0.5f + static_cast<float>(static_cast<double>(sigma) * std::sqrt(-std::log(4.0 * gap)));
  ASSERT_GT(w0 + weightAtY(y1), 1e-20f);
  while (w0 + weightAtY(y1) > 1e-20f) {
    y1 = std::nextafter(y1, 1.0f);
  }
  ASSERT_EQ(bitsOf(w0 + weightAtY(y1)), 0x1E3CE508u);
  points[0] = Vec2{0.5f, y0};
  points[1] = Vec2{0.5f, y1};
  // The nearest point's colour exactly as stored, its opacity included.
  EXPECT_TRUE(sameBits(sampleGradient(uv, points, colors, sigma, 1.0f), colors[0]));
}

TEST(SampleGradient, OpacitySumOfExactlyTheThresholdGivesAlphaZero) {
  // A point exactly under uv has the weight 1; with opacity 1e-20 its opacity-weighted
  // weight is exactly the threshold, while the weight sum is 1.
  PointArray points = parkedPoints();
  ColorArray colors = distinctColors(1.0f);
  const Vec2 uv{0.3f, 0.7f};
  points[0] = uv;
  colors[0] = ColorRGB{1.5f, -0.25f, 0.5f, 1e-20f};
  EXPECT_TRUE(
      sameBits(sampleGradient(uv, points, colors, 0.2f, 3.0f), ColorRGB{1.5f, -0.25f, 0.5f, 0.0f}));
}

TEST(SampleGradient, NearestSearchStartsAtTheLargestFloat) {
  // Every point at a squared distance of at least 1e20: the nearest one (point 3, at exactly
  // the float 1e20) still gives its colour; a search starting at 1e20 would keep point 0's.
  PointArray points;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    points[i] = Vec2{-2e10f - 1e9f * static_cast<float>(i), 0.5f};
  }
  points[3] = Vec2{1e10f, 0.5f};
  const Vec2 uv{0.5f, 0.5f};
  ASSERT_EQ(dist2Of(uv, points[3]), 1e20f);
  ColorArray colors = distinctColors(1.0f);
  colors[0] = ColorRGB{0.1f, 0.2f, 0.3f, 1.5f};
  colors[3] = ColorRGB{0.7f, 0.8f, 0.9f, 0.6f};
  EXPECT_TRUE(sameBits(sampleGradient(uv, points, colors, 0.24f, 1.0f), colors[3]));
}

struct FloorCase {
  float sigma, gamma;
  float sameSigma, sameGamma;
};

TEST(SampleGradient, SigmaAndGammaFloors) {
  const FloorCase cases[] = {
      {0.0f, 1.0f, 0.0001f, 1.0f},      {-0.3f, 1.0f, 0.0001f, 1.0f},
      {kNaN, 1.0f, 0.0001f, 1.0f},      {0.0002f, 0.0f, 0.0002f, 0.01f},
      {0.0002f, -2.0f, 0.0002f, 0.01f}, {0.0002f, kNaN, 0.0002f, 0.01f},
      {kNaN, kNaN, 0.0001f, 0.01f},
  };
  // Two live points 1.5 and 0 smallest-sigmas from uv, so both keep a weight at the floors.
  PointArray points = parkedPoints();
  const ColorArray colors = distinctColors(0.75f);
  const Vec2 uv{0.5f, 0.5f};
  points[0] = uv;
  points[1] = Vec2{0.50015f, 0.5f};
  for (const FloorCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sigma << " " << c.gamma);
    const ColorRGB got = sampleGradient(uv, points, colors, c.sigma, c.gamma);
    EXPECT_TRUE(sameBits(got, sampleGradient(uv, points, colors, c.sameSigma, c.sameGamma)));
  }
  // The floors matter: slightly above them the samples differ.
  EXPECT_FALSE(sameBits(sampleGradient(uv, points, colors, 0.0001f, 1.0f),
                        sampleGradient(uv, points, colors, 0.0002f, 1.0f)));
  EXPECT_FALSE(sameBits(sampleGradient(uv, points, colors, 0.0002f, 0.01f),
                        sampleGradient(uv, points, colors, 0.0002f, 0.02f)));
}

}  // namespace
