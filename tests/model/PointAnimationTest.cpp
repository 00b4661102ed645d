// Point animation: hash vectors, the reference point tables and the limits on the settings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "FloatBits.h"
#include "model/GradientModel.h"

namespace {

using aecorv::computeAnimatedPoints;
using aecorv::flowPathPosition;
using aecorv::hashUnit;
using aecorv::PointArray;
using aecorv::RenderSettings;
using aecorv::Vec2;
using corvane_test::bitsOf;
using corvane_test::sameBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float limit01(float v) {
  const float upper = v < 1.0f ? v : 1.0f;
  return upper > 0.0f ? upper : 0.0f;
}

// The default settings at a time (speed 1, seed 1, scales 100, Y follows X).
RenderSettings settingsAt(float time) {
  RenderSettings s;
  s.time = time;
  return s;
}

struct HashCase {
  uint32_t seed, w1, w2, w3, w4;
  uint32_t value24;
  float expected;
};

TEST(HashUnit, ReferenceVectors) {
  const HashCase cases[] = {
      {1, 0, 151, 0, 0, 0xF2A583, 0.947838068f},
      {1, 0, 173, 0, 0, 0x0DCB4E, 0.0538834371f},
      {1, 0xFFFFFFED, 0, 401, 0, 0x8B9CDA, 0.545362175f},
      {42, 3, 173, 0, 0, 0x792693, 0.473244876f},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << " words " << c.w1 << "," << c.w2 << ","
                                    << c.w3 << "," << c.w4);
    const float h = hashUnit(c.seed, c.w1, c.w2, c.w3, c.w4);
    EXPECT_EQ(bitsOf(h), bitsOf(static_cast<float>(c.value24) / 16777215.0f));
    EXPECT_FLOAT_EQ(h, c.expected);
  }
  EXPECT_EQ(bitsOf(hashUnit(1, 0, 151, 0, 0)), 0x3F72A584u);
}

TEST(HashUnit, StaysInUnitRange) {
  for (uint32_t seed : {0u, 1u, 7u, 0xFFFFFFFFu}) {
    for (uint32_t w = 0; w < 200; ++w) {
      const float h = hashUnit(seed, w, w * 3u, 0xFFFFFFE9u, w ^ 0x55u);
      ASSERT_GE(h, 0.0f);
      ASSERT_LE(h, 1.0f);
    }
  }
}

// Seed 1, speed 1, scales 100, Y follows X; time 0 as float bits, time 1 as printed.
struct PointRow {
  uint32_t x0, y0;
  float x1, y1;
};

constexpr uint32_t kOne = 0x3F800000;
const PointRow kReferencePoints[aecorv::kPointCount] = {
    {0x3EE61660, 0x3E32235C, 0.2847050f, 0.1934210f},
    {0x3F71E06D, 0x3EF39715, 0.9727744f, 0.4242280f},
    {0x3F75E9D0, 0x3F7DC1F4, 0.7954035f, 0.8916074f},
    {0x3F522926, kOne, 0.6491709f, 1.0f},
    {0x3F308164, 0x3D9F69DC, 0.3556912f, 0.2187095f},
    {0x3F0891EF, 0x3EA774D1, 0.2425224f, 0.1643233f},
    {kOne, 0x3EA371D0, 0.7708806f, 0.2631159f},
    {0x3F02BCEC, 0x3E9BB41D, 0.3152916f, 0.4960737f},
};

TEST(ComputeAnimatedPoints, ReferencePointsAtTimeZeroBitExact) {
  const PointArray p = computeAnimatedPoints(settingsAt(0.0f));
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bitsOf(p[i].x), kReferencePoints[i].x0);
    EXPECT_EQ(bitsOf(p[i].y), kReferencePoints[i].y0);
  }
}

TEST(ComputeAnimatedPoints, ReferencePointsAtTimeOne) {
  const PointArray p = computeAnimatedPoints(settingsAt(1.0f));
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p[i].x, kReferencePoints[i].x1, 1e-7);
    EXPECT_NEAR(p[i].y, kReferencePoints[i].y1, 1e-7);
  }
}

TEST(ComputeAnimatedPoints, StartsOnTheLoopNotAtTheBase) {
  const PointArray p = computeAnimatedPoints(settingsAt(0.0f));
  const PointArray base = aecorv::defaultBasePoints();
  EXPECT_FLOAT_EQ(base[3].x, 0.36f);
  EXPECT_FLOAT_EQ(base[3].y, 0.72f);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    EXPECT_FALSE(sameBits(p[i], base[i])) << i;
  }
}

TEST(ComputeAnimatedPoints, SeedZeroIsSeedOneAndNegativeSeedsHaveOwnLoops) {
  RenderSettings one = settingsAt(2.5f);
  RenderSettings zero = one;
  zero.seed = 0;
  RenderSettings negative = one;
  negative.seed = -7;
  const PointArray p1 = computeAnimatedPoints(one);
  EXPECT_TRUE(sameBits(computeAnimatedPoints(zero), p1));
  const PointArray pn = computeAnimatedPoints(negative);
  EXPECT_FALSE(sameBits(pn, p1));
  for (const Vec2& v : pn) {
    EXPECT_TRUE(v.x >= 0.0f && v.x <= 1.0f && v.y >= 0.0f && v.y <= 1.0f);
  }
}

struct SpeedCase {
  float speed;
  float sameAsSpeed;
};

TEST(ComputeAnimatedPoints, SpeedIsLimitedToZeroToTen) {
  const SpeedCase cases[] = {{12.0f, 10.0f}, {kNaN, 10.0f}, {kInf, 10.0f},
                             {-1.0f, 0.0f},  {-kInf, 0.0f}, {3.0f, 3.0f}};
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.speed);
    RenderSettings s = settingsAt(1.7f);
    s.speed = c.speed;
    RenderSettings ref = s;
    ref.speed = c.sameAsSpeed;
    EXPECT_TRUE(sameBits(computeAnimatedPoints(s), computeAnimatedPoints(ref)));
  }
  RenderSettings ten = settingsAt(1.7f);
  ten.speed = 10.0f;
  EXPECT_FALSE(sameBits(computeAnimatedPoints(ten), computeAnimatedPoints(settingsAt(1.7f))));
}

TEST(ComputeAnimatedPoints, SpeedZeroHoldsTheStartOffset) {
  const PointArray start = computeAnimatedPoints(settingsAt(0.0f));
  for (float time : {1.0f, 100.0f, -5.0f}) {
    RenderSettings s = settingsAt(time);
    s.speed = 0.0f;
    EXPECT_TRUE(sameBits(computeAnimatedPoints(s), start)) << time;
  }
}

// Control point P[k] of point i, computed as the loop construction gives it.
Vec2 controlPoint(Vec2 base, uint32_t seed, uint32_t i, uint32_t k) {
  auto limit = [](float v) {
    const float upper = v < 1.18f ? v : 1.18f;
    return upper > -0.18f ? upper : -0.18f;
  };
  auto signedUnit = [](float h) { return (h + h) - 1.0f; };
  const float q = hashUnit(seed, i, 151, 0, 0) * 0.2f + 0.72f;
  const float ax = hashUnit(seed, i, 127, 0, 0) * 0.18f + 0.34f;
  const float ay = hashUnit(seed, i, 139, 0, 0) * 0.18f + 0.34f;
  const float cx = (base.x - 0.5f) * q + 0.5f;
  const float cy = (base.y - 0.5f) * q + 0.5f;
  const float a = hashUnit(seed, static_cast<uint32_t>(-19), k, 401, 0);
  const float b = hashUnit(seed, i, k, 503, 0);
  const float c = hashUnit(seed, static_cast<uint32_t>(-23), k, 409, 0);
  const float d = hashUnit(seed, i, k, 509, 0);
  const float x = (signedUnit(a) * 0.24f + cx) + signedUnit(b) * ax;
  const float y = (signedUnit(c) * 0.24f + cy) + signedUnit(d) * ay;
  return Vec2{limit(x), limit(y)};
}

Vec2 firstControlPoint(Vec2 base, uint32_t seed, uint32_t i) {
  return controlPoint(base, seed, i, 0);
}

// Length of point i's closed control polygon, summed in the order of k.
float loopLength(Vec2 base, uint32_t seed, uint32_t i) {
  float length = 0.0f;
  for (uint32_t k = 0; k < 24; ++k) {
    const Vec2 p = controlPoint(base, seed, i, k);
    const Vec2 q = controlPoint(base, seed, i, (k + 1) % 24);
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    length += std::sqrt(dx * dx + dy * dy);
  }
  return length;
}

// ---- the walk along the control polygon -----------------------------------------------------

using Loop = std::array<Vec2, 24>;

Loop loopOf(Vec2 base, uint32_t seed, uint32_t i) {
  Loop p;
  for (uint32_t k = 0; k < 24; ++k) {
    p[k] = controlPoint(base, seed, i, k);
  }
  return p;
}

float chord(Vec2 p, Vec2 q) {
  const float dx = p.x - q.x;
  const float dy = p.y - q.y;
  return std::sqrt(dx * dx + dy * dy);
}

float segmentLength(const Loop& p, int k) { return chord(p[k], p[(k + 1) % 24]); }

// Segment k of the loop at distance d along its chord of length seg: the centripetal
// Catmull-Rom spline by the Barry-Goldman recursion, each line (difference x ratio) + start.
Vec2 segmentPoint(const Loop& p, int k, float d, float seg) {
  const Vec2 p0 = p[(k + 23) % 24];
  const Vec2 p1 = p[k];
  const Vec2 p2 = p[(k + 1) % 24];
  const Vec2 p3 = p[(k + 2) % 24];
  auto atLeast = [](float e) { return e > 1e-6f ? e : 1e-6f; };
  const float t0 = 0.0f;
  const float t1 = t0 + std::sqrt(atLeast(chord(p1, p0)));
  const float t2 = t1 + std::sqrt(atLeast(seg));
  const float t3 = t2 + std::sqrt(atLeast(chord(p3, p2)));
  const float tt = (d / seg) * (t2 - t1) + t1;
  auto line = [](Vec2 a, Vec2 b, float ratio) {
    return Vec2{(b.x - a.x) * ratio + a.x, (b.y - a.y) * ratio + a.y};
  };
  const Vec2 a1 = line(p0, p1, (tt - t0) / (t1 - t0));
  const Vec2 a2 = line(p1, p2, (tt - t1) / (t2 - t1));
  const Vec2 a3 = line(p2, p3, (tt - t2) / (t3 - t2));
  const Vec2 b1 = line(a1, a2, (tt - t0) / (t2 - t0));
  const Vec2 b2 = line(a2, a3, (tt - t1) / (t3 - t1));
  return line(b1, b2, (tt - t1) / (t2 - t1));
}

// The distance along the loop at time t and speed 1, as the walk starts with it.
float walkStart(Vec2 base, uint32_t seed, uint32_t i, float t) {
  const float length = loopLength(base, seed, i);
  const float start = hashUnit(seed, i, 173, 0, 0) * length;
  const float d = std::fmod(start + (t * 1.0f) * 0.28f, length);
  return d < 0.0f ? d + length : d;
}

// A time at speed 1 whose walk starts at exactly `target`, searched among the floats around
// the time that reaches it; false when none does.
bool timeForDistance(Vec2 base, uint32_t seed, uint32_t i, float target, float& time) {
  const float length = loopLength(base, seed, i);
  const float start = hashUnit(seed, i, 173, 0, 0) * length;
  for (const float along : {target, target + length}) {
    const float guess = (along - start) / 0.28f;
    float down = guess;
    float up = guess;
    for (int n = 0; n < 64; ++n) {
      for (const float t : {down, up}) {
        if (walkStart(base, seed, i, t) == target) {
          time = t;
          return true;
        }
      }
      down = std::nextafter(down, -kInf);
      up = std::nextafter(up, kInf);
    }
  }
  return false;
}

TEST(FlowPathPosition, WalkChoosesTheSegmentItsDistanceEqualsExactly) {
  // d equal to the first segment's length chooses that segment at its end, not the second
  // segment at its start. Both lie at P[1] up to rounding; on this loop (seed 11, point 4,
  // around a base outside the layer, so that control points sit on the limits) the two
  // differ in the last bit.
  const Vec2 base{1.5f, -0.5f};
  const Loop p = loopOf(base, 11, 4);
  const float seg0 = segmentLength(p, 0);
  const float seg1 = segmentLength(p, 1);
  ASSERT_GT(seg0, 1e-6f);
  ASSERT_GT(seg1, 1e-6f);
  float time = 0.0f;
  ASSERT_TRUE(timeForDistance(base, 11, 4, seg0, time));
  const Vec2 chosen = segmentPoint(p, 0, seg0, seg0);
  ASSERT_FALSE(sameBits(chosen, segmentPoint(p, 1, 0.0f, seg1)));
  EXPECT_TRUE(sameBits(flowPathPosition(base, 11, 4, time, 1.0f), chosen)) << time;
}

TEST(FlowPathPosition, WalkSkipsSegmentsOfNoLength) {
  // A base far right and low puts every x at 1.18 and, on some loops, P[0] and P[1] both at
  // y = 1.18: the first segment has length 0. A walk from d = 0 skips it and starts on the
  // second segment; evaluating the empty segment would divide 0 by 0.
  bool found = false;
  for (uint32_t i = 0; i < 8 && !found; ++i) {
    for (int step = 0; step <= 150 && !found; ++step) {
      const Vec2 base{100.0f, 0.5f + 0.01f * static_cast<float>(step)};
      const Loop p = loopOf(base, 1, i);
      if (segmentLength(p, 0) != 0.0f || segmentLength(p, 1) <= 1e-6f) {
        continue;
      }
      float time = 0.0f;
      if (!timeForDistance(base, 1, i, 0.0f, time)) {
        continue;
      }
      found = true;
      SCOPED_TRACE(testing::Message() << "point " << i << " base y " << base.y << " time " << time);
      const Vec2 expected = segmentPoint(p, 1, 0.0f, segmentLength(p, 1));
      ASSERT_TRUE(std::isfinite(expected.x) && std::isfinite(expected.y));
      EXPECT_TRUE(
          sameBits(flowPathPosition(base, 1, static_cast<int32_t>(i), time, 1.0f), expected));
    }
  }
  EXPECT_TRUE(found);
}

TEST(FlowPathPosition, NonFiniteTravelGivesFirstControlPoint) {
  const PointArray base = aecorv::defaultBasePoints();
  const float times[] = {kInf, -kInf, kNaN};
  for (float time : times) {
    for (int32_t seed : {1, -3}) {
      for (int32_t i = 0; i < aecorv::kPointCount; ++i) {
        SCOPED_TRACE(testing::Message() << "time " << time << " seed " << seed << " point " << i);
        const Vec2 expected =
            firstControlPoint(base[i], static_cast<uint32_t>(seed), static_cast<uint32_t>(i));
        EXPECT_TRUE(sameBits(flowPathPosition(base[i], seed, i, time, 1.0f), expected));
      }
    }
  }
  // Infinity times speed 0 is NaN as well.
  EXPECT_TRUE(
      sameBits(flowPathPosition(base[2], 1, 2, kInf, 0.0f), firstControlPoint(base[2], 1, 2)));
}

TEST(FlowPathPosition, NegativeTimeWrapsBackwardsAlongTheLoop) {
  const PointArray base = aecorv::defaultBasePoints();
  for (int32_t i = 0; i < aecorv::kPointCount; ++i) {
    SCOPED_TRACE(i);
    const uint32_t ui = static_cast<uint32_t>(i);
    const float lap = loopLength(base[i], 1, ui) / 0.28f;  // seconds per lap at speed 1
    const float start = hashUnit(1, ui, 173, 0, 0) * lap;  // seconds from the loop's origin
    // Going back past the loop's origin: the remainder is negative and wraps to the end.
    for (float back : {0.02f, 0.25f, 0.5f}) {
      const float time = -start - back * lap;
      const Vec2 wrapped = flowPathPosition(base[i], 1, i, time, 1.0f);
      const Vec2 forward = flowPathPosition(base[i], 1, i, time + lap, 1.0f);
      EXPECT_NEAR(wrapped.x, forward.x, 1e-4) << back;
      EXPECT_NEAR(wrapped.y, forward.y, 1e-4) << back;
    }
    // A short step back stays close by.
    const Vec2 now = flowPathPosition(base[i], 1, i, 0.0f, 1.0f);
    const Vec2 before = flowPathPosition(base[i], 1, i, -0.01f, 1.0f);
    const float dist = std::hypot(before.x - now.x, before.y - now.y);
    EXPECT_GT(dist, 0.0f);
    EXPECT_LT(dist, 0.01f);
  }
}

TEST(FlowPathPosition, MovesContinuouslyAroundTheClosedLoop) {
  // 0.05 s steps at speed 2 travel 0.028 units along the polygon each; over 60 s every loop
  // is lapped several times, so the wrap from the last segment to the first is crossed too.
  const PointArray base = aecorv::defaultBasePoints();
  for (int32_t seed : {1, 2, 99999, -100}) {
    for (int32_t i = 0; i < aecorv::kPointCount; ++i) {
      Vec2 previous = flowPathPosition(base[i], seed, i, 0.0f, 2.0f);
      for (int step = 1; step <= 1200; ++step) {
        const float time = static_cast<float>(step) * 0.05f;
        const Vec2 p = flowPathPosition(base[i], seed, i, time, 2.0f);
        const float moved = std::hypot(p.x - previous.x, p.y - previous.y);
        ASSERT_TRUE(moved > 0.0f && moved < 0.1f) << seed << " " << i << " " << time;
        previous = p;
      }
    }
  }
}

struct ScaleCase {
  float scaleX, scaleY;
  bool follows;
  float appliedX, appliedY;  // the percentages that must apply
};

TEST(ComputeAnimatedPoints, ScalesAboutTheCentreAndLimitsToTheLayer) {
  const ScaleCase cases[] = {
      {100.0f, 100.0f, true, 100.0f, 100.0f}, {300.0f, 37.0f, true, 300.0f, 300.0f},
      {300.0f, 50.0f, false, 300.0f, 50.0f},  {0.0f, 100.0f, false, 0.0f, 100.0f},
      {0.0f, 250.0f, true, 0.0f, 0.0f},       {-20.0f, 100.0f, false, 0.0f, 100.0f},
      {kNaN, 100.0f, true, 0.0f, 0.0f},       {100.0f, kNaN, false, 100.0f, 0.0f},
      {120.0f, -5.0f, false, 120.0f, 0.0f},
  };
  const PointArray base = aecorv::defaultBasePoints();
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scaleX << " " << c.scaleY << " " << c.follows);
    RenderSettings s = settingsAt(3.25f);
    s.scaleX = c.scaleX;
    s.scaleY = c.scaleY;
    s.scaleYFollowsX = c.follows;
    const PointArray p = computeAnimatedPoints(s);
    const float factorX = c.appliedX * 0.01f;
    const float factorY = c.appliedY * 0.01f;
    for (int32_t i = 0; i < aecorv::kPointCount; ++i) {
      const Vec2 loop = flowPathPosition(base[i], 1, i, 3.25f, 1.0f);
      EXPECT_EQ(bitsOf(p[i].x), bitsOf(limit01((loop.x - 0.5f) * factorX + 0.5f))) << i;
      EXPECT_EQ(bitsOf(p[i].y), bitsOf(limit01((loop.y - 0.5f) * factorY + 0.5f))) << i;
      if (factorX == 0.0f) {
        EXPECT_EQ(p[i].x, 0.5f);
      }
      if (factorY == 0.0f) {
        EXPECT_EQ(p[i].y, 0.5f);
      }
    }
  }
}

TEST(ComputeAnimatedPoints, LargeScalePutsPointsOnTheEdges) {
  RenderSettings s = settingsAt(0.0f);
  s.scaleX = 300.0f;
  int onEdge = 0;
  for (const Vec2& v : computeAnimatedPoints(s)) {
    EXPECT_TRUE(v.x >= 0.0f && v.x <= 1.0f && v.y >= 0.0f && v.y <= 1.0f);
    onEdge += (v.x == 0.0f || v.x == 1.0f || v.y == 0.0f || v.y == 1.0f) ? 1 : 0;
  }
  EXPECT_GE(onEdge, 4);
}

}  // namespace
