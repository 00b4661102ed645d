// The gradient sampler over eight lanes against sampleGradient: every channel of every lane
// with the same bits, for positions and settings of every kind (on points, ties, far away,
// NaN and infinite), with the library's and with the vector exponential.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "FloatBits.h"
#include "model/GradientLanes.h"
#include "model/GradientModel.h"

namespace {

using aecorv::ColorArray;
using aecorv::ColorRGB;
using aecorv::PointArray;
using aecorv::Vec2;
using corvane_test::bitsOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
constexpr float kDenormal = std::numeric_limits<float>::denorm_min();

struct Frame {
  std::string name;
  PointArray points;
  ColorArray colors;
  float sigma;
  float gamma;
};

PointArray animatedPoints(float time) {
  aecorv::RenderSettings settings;
  settings.time = time;
  return aecorv::computeAnimatedPoints(settings);
}

ColorArray oddColors() {
  ColorArray colors = aecorv::defaultColors();
  colors[1] = ColorRGB{kNaN, 0.2f, 0.3f, 0.8f};
  colors[2] = ColorRGB{0.1f, kInf, 0.9f, kNaN};
  colors[3] = ColorRGB{0.4f, 0.4f, -kInf, -0.5f};
  colors[4] = ColorRGB{1.7f, -0.3f, 0.6f, 2.0f};
  colors[5] = ColorRGB{-0.0f, 0.0f, 1.0f, 0.0f};
  colors[6] = ColorRGB{1e30f, -1e30f, 0.5f, kInf};
  return colors;
}

// Points parked so far away that their weights are exactly 0, colours of distinct values.
PointArray parkedPoints() {
  PointArray p;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    p[i] = Vec2{100.0f + static_cast<float>(i), -100.0f};
  }
  return p;
}

ColorArray distinctColors() {
  ColorArray c;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    const float v = static_cast<float>(i) * 0.125f;
    c[i] = ColorRGB{v, 1.0f - v, 0.25f + v * 0.5f, 1.0f};
  }
  return c;
}

// At (0.5, 0.5) the opacity-weighted sum is exactly the threshold 1e-20 (a point right there
// with opacity 1e-20), while the weight sum is 1.
Frame opacitySumAtTheThreshold() {
  Frame frame{"opacity sum 1e-20", parkedPoints(), distinctColors(), 0.2f, 3.0f};
  frame.points[0] = Vec2{0.5f, 0.5f};
  frame.colors[0] = ColorRGB{1.5f, -0.25f, 0.5f, 1e-20f};
  return frame;
}

// At (0.5, 0.5) the weight sum is exactly the threshold 1e-20: point 0 just far enough that its
// weight is at most 1e-20, point 1 farther, where the two weights add up to it.
Frame weightSumAtTheThreshold() {
  Frame frame{"weight sum 1e-20", parkedPoints(), distinctColors(), 0.01f, 1.0f};
  frame.colors[0] = ColorRGB{1.5f, -0.25f, 0.5f, 0.75f};
  auto weightAtY = [](float y) {
    const float dy = 0.5f - y;
    const float dist2 = 0.0f + dy * dy;
    return std::exp((-dist2 / (0.01f * 0.01f)) * 1.0f);
  };
  float y0 = 0.5678f;
  while (weightAtY(y0) > 1e-20f) {
    y0 = std::nextafter(y0, 1.0f);
  }
  const float w0 = weightAtY(y0);
  const double gap = static_cast<double>(1e-20f) - static_cast<double>(w0);
  float y1 = 0.5f + static_cast<float>(0.01 * std::sqrt(-std::log(4.0 * gap)));
  while (w0 + weightAtY(y1) > 1e-20f) {
    y1 = std::nextafter(y1, 1.0f);
  }
  frame.points[0] = Vec2{0.5f, y0};
  frame.points[1] = Vec2{0.5f, y1};
  return frame;
}

std::vector<Frame> frames() {
  const ColorArray defaults = aecorv::defaultColors();
  ColorArray transparent = defaults;
  ColorArray halfOpaque = defaults;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    transparent[i].a = 0.0f;
    halfOpaque[i].a = 0.3f;
  }
  PointArray oddPoints = animatedPoints(0.0f);
  oddPoints[0] = Vec2{kNaN, 0.5f};
  oddPoints[2] = oddPoints[1];  // a tie with point 1 everywhere
  oddPoints[3] = Vec2{kInf, -kInf};
  oddPoints[4] = Vec2{1e20f, -1e20f};
  oddPoints[6] = Vec2{-0.0f, 1.0f};
  oddPoints[7] = Vec2{0.5f, kNaN};
  PointArray together;
  together.fill(Vec2{0.5f, 0.5f});

  std::vector<Frame> list = {
      {"defaults", animatedPoints(0.0f), defaults, 0.24f, 1.0f},
      {"later", animatedPoints(2.5f), defaults, 0.24f, 1.0f},
      {"hard cells", animatedPoints(0.0f), defaults, 0.01f, 4.0f},
      {"thin alpha-0 bands", animatedPoints(0.0f), halfOpaque, 0.02f, 4.0f},
      {"transparent", animatedPoints(0.0f), transparent, 0.24f, 1.0f},
      {"odd colours", animatedPoints(1.0f), oddColors(), 0.24f, 1.0f},
      {"odd points", oddPoints, defaults, 0.3f, 2.0f},
      {"points together", together, defaults, 0.24f, 1.0f},
      opacitySumAtTheThreshold(),
      weightSumAtTheThreshold(),
  };
  const float sigmas[] = {0.0f, -1.0f, kNaN, kInf, kMax, 1e-30f, 0.0001f, 2.0f};
  const float gammas[] = {0.0f, -2.0f, kNaN, kInf, kMax, 1e-30f, 0.5f, 30.0f};
  for (const float sigma : sigmas) {
    for (const float gamma : gammas) {
      list.push_back(Frame{"sigma " + std::to_string(sigma) + ", gamma " + std::to_string(gamma),
                           animatedPoints(0.5f), defaults, sigma, gamma});
    }
  }
  return list;
}

// Positions: a grid over and beyond the layer, every point itself, midpoints between points
// (ties), and values that are not finite, huge, tiny or negative zero.
std::vector<Vec2> positions(const PointArray& points) {
  std::vector<Vec2> list;
  for (int y = -4; y <= 24; ++y) {
    for (int x = -4; x <= 24; ++x) {
      list.push_back(Vec2{static_cast<float>(x) / 20.0f, static_cast<float>(y) / 20.0f});
    }
  }
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    list.push_back(points[i]);
    for (int j = 0; j < i; ++j) {
      list.push_back(Vec2{(points[i].x + points[j].x) * 0.5f, (points[i].y + points[j].y) * 0.5f});
    }
  }
  const float odd[] = {kNaN, kInf, -kInf, kMax, -kMax, 1e19f, -1e19f, kDenormal, -0.0f, 0.0f};
  for (const float a : odd) {
    list.push_back(Vec2{a, 0.5f});
    list.push_back(Vec2{0.5f, a});
    list.push_back(Vec2{a, a});
  }
  while (list.size() % aecorv::kLaneCount != 3) {  // a last group of three lanes
    list.push_back(Vec2{0.25f, 0.75f});
  }
  return list;
}

// Compares the lanes with sampleGradient over every position of every frame (whole groups of
// eight, the last one padded); returns the number of lanes compared, or -1 after a difference.
int compareLanes(aecorv::LaneExp exp) {
  int compared = 0;
  for (const Frame& frame : frames()) {
    const aecorv::GradientLaneTerms terms =
        aecorv::gradientLaneTerms(frame.points, frame.colors, frame.sigma, frame.gamma);
    const std::vector<Vec2> list = positions(frame.points);
    for (size_t first = 0; first < list.size(); first += aecorv::kLaneCount) {
      float u[aecorv::kLaneCount];
      float v[aecorv::kLaneCount];
      for (int lane = 0; lane < aecorv::kLaneCount; ++lane) {
        const size_t k = first + static_cast<size_t>(lane);
        const Vec2 p = k < list.size() ? list[k] : Vec2{};
        u[lane] = p.x;
        v[lane] = p.y;
      }
      aecorv::GradientLaneSamples samples;
      aecorv::sampleGradientLanes(terms, u, v, exp, &samples);
      for (int lane = 0; lane < aecorv::kLaneCount; ++lane) {
        const ColorRGB want = aecorv::sampleGradient(Vec2{u[lane], v[lane]}, frame.points,
                                                     frame.colors, frame.sigma, frame.gamma);
        const ColorRGB got{samples.r[lane], samples.g[lane], samples.b[lane], samples.a[lane]};
        if (!corvane_test::sameBits(want, got)) {
          ADD_FAILURE() << frame.name << " at (" << u[lane] << ", " << v[lane] << "): lanes "
                        << got.r << " " << got.g << " " << got.b << " " << got.a << ", scalar "
                        << want.r << " " << want.g << " " << want.b << " " << want.a;
          return -1;
        }
        ++compared;
      }
    }
  }
  return compared;
}

int lanesInTable() {
  int lanes = 0;
  for (const Frame& frame : frames()) {
    const int count = static_cast<int>(positions(frame.points).size());
    lanes += (count + aecorv::kLaneCount - 1) / aecorv::kLaneCount * aecorv::kLaneCount;
  }
  return lanes;
}

// The table holds sums of exactly the threshold; sampleGradient falls back there.
TEST(GradientLanes, TableReachesTheThresholdsExactly) {
  const Frame opacity = opacitySumAtTheThreshold();
  EXPECT_EQ(bitsOf(aecorv::sampleGradient(Vec2{0.5f, 0.5f}, opacity.points, opacity.colors,
                                          opacity.sigma, opacity.gamma)
                       .a),
            bitsOf(0.0f));
  const Frame weight = weightSumAtTheThreshold();
  EXPECT_TRUE(
      corvane_test::sameBits(aecorv::sampleGradient(Vec2{0.5f, 0.5f}, weight.points, weight.colors,
                                                    weight.sigma, weight.gamma),
                             weight.colors[0]));
}

TEST(GradientLanes, LibraryExpEqualsSampleGradient) {
  if (!aecorv::lanesSupported()) {
    GTEST_SKIP() << "no lanes on this processor; sampleGradient stands in";
  }
  EXPECT_EQ(compareLanes(aecorv::LaneExp::kLibrary), lanesInTable());
}

TEST(GradientLanes, VectorExpEqualsSampleGradient) {
  if (!aecorv::vectorExpMatchesLibrary()) {
    GTEST_SKIP() << "the vector exponential is not used here";
  }
  EXPECT_EQ(compareLanes(aecorv::LaneExp::kVector), lanesInTable());
}

// Without lanes the call still gives sampleGradient's values.
TEST(GradientLanes, AnyBuildSamplesLikeSampleGradient) {
  const aecorv::LaneExp exp =
      aecorv::vectorExpMatchesLibrary() ? aecorv::LaneExp::kVector : aecorv::LaneExp::kLibrary;
  const PointArray points = animatedPoints(0.0f);
  const ColorArray colors = aecorv::defaultColors();
  const aecorv::GradientLaneTerms terms = aecorv::gradientLaneTerms(points, colors, 0.24f, 1.0f);
  const float u[aecorv::kLaneCount] = {0.5f, 0.0f, 1.0f, 0.25f, 0.75f, -0.5f, 1.5f, 0.1f};
  const float v[aecorv::kLaneCount] = {0.5f, 0.0f, 1.0f, 0.75f, 0.25f, 0.5f, 0.5f, 0.9f};
  aecorv::GradientLaneSamples samples;
  aecorv::sampleGradientLanes(terms, u, v, exp, &samples);
  for (int lane = 0; lane < aecorv::kLaneCount; ++lane) {
    const ColorRGB want =
        aecorv::sampleGradient(Vec2{u[lane], v[lane]}, points, colors, 0.24f, 1.0f);
    EXPECT_EQ(bitsOf(samples.r[lane]), bitsOf(want.r)) << lane;
    EXPECT_EQ(bitsOf(samples.g[lane]), bitsOf(want.g)) << lane;
    EXPECT_EQ(bitsOf(samples.b[lane]), bitsOf(want.b)) << lane;
    EXPECT_EQ(bitsOf(samples.a[lane]), bitsOf(want.a)) << lane;
  }
}

// The per-frame terms: the points and colours as given, the opacities limited, the floors of
// sigma and gamma applied.
TEST(GradientLanes, TermsOfAFrame) {
  const PointArray points = animatedPoints(0.0f);
  const ColorArray colors = oddColors();
  const aecorv::GradientLaneTerms terms = aecorv::gradientLaneTerms(points, colors, kNaN, -3.0f);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    EXPECT_EQ(bitsOf(terms.pointX[i]), bitsOf(points[i].x));
    EXPECT_EQ(bitsOf(terms.pointY[i]), bitsOf(points[i].y));
    EXPECT_EQ(bitsOf(terms.red[i]), bitsOf(colors[i].r));
    EXPECT_EQ(bitsOf(terms.green[i]), bitsOf(colors[i].g));
    EXPECT_EQ(bitsOf(terms.blue[i]), bitsOf(colors[i].b));
    EXPECT_EQ(bitsOf(terms.opacity[i]), bitsOf(colors[i].a));
    EXPECT_EQ(bitsOf(terms.colorAlpha[i]), bitsOf(aecorv::limit01(colors[i].a)));
  }
  EXPECT_EQ(terms.s2, 0.0001f * 0.0001f);
  EXPECT_EQ(terms.safeGamma, 0.01f);
  EXPECT_EQ(terms.expLimits.overflow, kInf);
  EXPECT_EQ(terms.expLimits.underflow, 0.0f);
  EXPECT_EQ(terms.expLimits.mayUnderflow, kDenormal);
}

}  // namespace
