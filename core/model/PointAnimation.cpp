// Point animation: each of the eight points walks a closed loop of 24 seeded control points,
// at a constant rate along the control polygon, and takes its position from a centripetal
// Catmull-Rom spline through those control points.
//
// Every float step below is one rounded single-precision operation in the written order;
// the file is compiled with -ffp-contract=off so no multiply-add is fused.
#include <cmath>
#include <cstdint>

#include "model/GradientModel.h"

namespace aecorv {
namespace {

constexpr int kLoopSize = 24;

// Salts of the hash words (the seed is always the hash's first argument).
constexpr uint32_t kSaltPull = 151;
constexpr uint32_t kSaltAmplitudeX = 127;
constexpr uint32_t kSaltAmplitudeY = 139;
constexpr uint32_t kSaltStartOffset = 173;
constexpr uint32_t kSaltSharedX = 401;
constexpr uint32_t kSaltOwnX = 503;
constexpr uint32_t kSaltSharedY = 409;
constexpr uint32_t kSaltOwnY = 509;
// The shared wobbles put these in place of the point index (two's complement of -19, -23).
constexpr uint32_t kSharedWordX = static_cast<uint32_t>(-19);
constexpr uint32_t kSharedWordY = static_cast<uint32_t>(-23);

constexpr float kSharedAmplitude = 0.24f;
constexpr float kControlMin = -0.18f;
constexpr float kControlMax = 1.18f;
constexpr float kMinLength = 1e-6f;
constexpr float kUnitsPerSecond = 0.28f;
constexpr float kMaxSpeed = 10.0f;

using Loop = Vec2[kLoopSize];

uint32_t lowbias32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// The upper bound is taken first, so a NaN fails that test and becomes the upper bound.
float limitControl(float v) {
  const float upper = v < kControlMax ? v : kControlMax;
  return upper > kControlMin ? upper : kControlMin;
}

// A NaN gives 0.
float atLeastZero(float v) { return v > 0.0f ? v : 0.0f; }

float atLeastMinLength(float v) { return v > kMinLength ? v : kMinLength; }

float distance(Vec2 p, Vec2 q) {
  const float dx = p.x - q.x;
  const float dy = p.y - q.y;
  const float dx2 = dx * dx;
  const float dy2 = dy * dy;
  return std::sqrt(dx2 + dy2);
}

// (2h - 1) computed as (h + h) - 1.
float signedUnit(float h) { return (h + h) - 1.0f; }

// One line of the Barry-Goldman recursion: (difference x ratio) + start.
float lerpBy(float start, float end, float ratio) {
  const float diff = end - start;
  const float scaled = diff * ratio;
  return scaled + start;
}

Vec2 lerpBy(Vec2 start, Vec2 end, float ratio) {
  return Vec2{lerpBy(start.x, end.x, ratio), lerpBy(start.y, end.y, ratio)};
}

// Centripetal Catmull-Rom segment k of the loop at distance d along its chord of length seg.
Vec2 evaluateSegment(const Loop& p, int k, float d, float seg) {
  const Vec2 p0 = p[(k + kLoopSize - 1) % kLoopSize];
  const Vec2 p1 = p[k];
  const Vec2 p2 = p[(k + 1) % kLoopSize];
  const Vec2 p3 = p[(k + 2) % kLoopSize];

  const float t0 = 0.0f;
  const float t1 = t0 + std::sqrt(atLeastMinLength(distance(p1, p0)));
  const float t2 = t1 + std::sqrt(atLeastMinLength(seg));
  const float t3 = t2 + std::sqrt(atLeastMinLength(distance(p3, p2)));

  const float fraction = d / seg;
  const float span = t2 - t1;
  const float tt = fraction * span + t1;

  const float rA1 = (tt - t0) / (t1 - t0);
  const float rA2 = (tt - t1) / (t2 - t1);
  const float rA3 = (tt - t2) / (t3 - t2);
  const float rB1 = (tt - t0) / (t2 - t0);
  const float rB2 = (tt - t1) / (t3 - t1);
  const float rC = (tt - t1) / (t2 - t1);

  const Vec2 a1 = lerpBy(p0, p1, rA1);
  const Vec2 a2 = lerpBy(p1, p2, rA2);
  const Vec2 a3 = lerpBy(p2, p3, rA3);
  const Vec2 b1 = lerpBy(a1, a2, rB1);
  const Vec2 b2 = lerpBy(a2, a3, rB2);
  return lerpBy(b1, b2, rC);
}

}  // namespace

PointArray defaultBasePoints() {
  return PointArray{{{0.22f, 0.32f},
                     {0.60f, 0.28f},
                     {0.68f, 0.68f},
                     {0.36f, 0.72f},
                     {0.50f, 0.48f},
                     {0.30f, 0.50f},
                     {0.70f, 0.30f},
                     {0.55f, 0.70f}}};
}

float hashUnit(uint32_t seed, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
  const uint32_t m1 = lowbias32(w1 * 0x85EBCA6Bu);
  const uint32_t m2 = lowbias32(w2 * 0xC2B2AE35u);
  const uint32_t m3 = lowbias32(w3 * 0x27D4EB2Fu);
  const uint32_t m4 = lowbias32(w4 * 0x165667B1u);
  const uint32_t y = m1 ^ m2 ^ m3 ^ m4 ^ seed ^ 0x9E3779B9u;
  const uint32_t z = lowbias32(y) & 0xFFFFFFu;
  return static_cast<float>(z) / 16777215.0f;
}

Vec2 flowPathPosition(Vec2 base, int32_t seed, int32_t index, float time, float speed) {
  const uint32_t s = static_cast<uint32_t>(seed);
  const uint32_t i = static_cast<uint32_t>(index);

  // Loop frame: the centre is the base position pulled towards the layer's centre by q.
  const float q = hashUnit(s, i, kSaltPull, 0, 0) * 0.2f + 0.72f;
  const float ax = hashUnit(s, i, kSaltAmplitudeX, 0, 0) * 0.18f + 0.34f;
  const float ay = hashUnit(s, i, kSaltAmplitudeY, 0, 0) * 0.18f + 0.34f;
  const float cx = (base.x - 0.5f) * q + 0.5f;
  const float cy = (base.y - 0.5f) * q + 0.5f;

  // Control points: a wobble shared by all points of the seed, plus the point's own.
  Loop p;
  for (int k = 0; k < kLoopSize; ++k) {
    const uint32_t kw = static_cast<uint32_t>(k);
    const float a = hashUnit(s, kSharedWordX, kw, kSaltSharedX, 0);
    const float b = hashUnit(s, i, kw, kSaltOwnX, 0);
    const float c = hashUnit(s, kSharedWordY, kw, kSaltSharedY, 0);
    const float d = hashUnit(s, i, kw, kSaltOwnY, 0);
    const float sharedX = signedUnit(a) * kSharedAmplitude + cx;
    const float x = sharedX + signedUnit(b) * ax;
    const float sharedY = signedUnit(c) * kSharedAmplitude + cy;
    const float y = sharedY + signedUnit(d) * ay;
    p[k] = Vec2{limitControl(x), limitControl(y)};
  }

  // Length of the closed control polygon.
  float length = 0.0f;
  for (int k = 0; k < kLoopSize; ++k) {
    length += distance(p[k], p[(k + 1) % kLoopSize]);
  }
  if (length <= kMinLength) {
    return p[0];
  }

  // Distance along the loop: seeded start offset plus the distance travelled.
  const float travelled = (time * speed) * kUnitsPerSecond;
  const float start = hashUnit(s, i, kSaltStartOffset, 0, 0) * length;
  const float along = start + travelled;
  float d = std::fmod(along, length);
  if (d < 0.0f) {
    d = d + length;
  }

  // Walk the polygon; a NaN distance chooses no segment.
  for (int k = 0; k < kLoopSize; ++k) {
    const float seg = distance(p[k], p[(k + 1) % kLoopSize]);
    if (seg <= kMinLength) {
      continue;
    }
    if (seg >= d) {
      return evaluateSegment(p, k, d, seg);
    }
    d = d - seg;
  }
  return p[0];
}

PointArray computeAnimatedPoints(const RenderSettings& settings) {
  const PointArray base = defaultBasePoints();

  const float sx = atLeastZero(settings.scaleX) * 0.01f;
  const float sy = atLeastZero(settings.scaleYFollowsX ? settings.scaleX : settings.scaleY) * 0.01f;

  const float speedBelowMax = settings.speed < kMaxSpeed ? settings.speed : kMaxSpeed;
  const float speed = atLeastZero(speedBelowMax);

  const int32_t seed = settings.seed == 0 ? 1 : settings.seed;

  PointArray points;
  for (int i = 0; i < kPointCount; ++i) {
    const Vec2 p = flowPathPosition(base[i], seed, i, settings.time, speed);
    const float x = (p.x - 0.5f) * sx + 0.5f;
    const float y = (p.y - 0.5f) * sy + 0.5f;
    points[i] = Vec2{limit01(x), limit01(y)};
  }
  return points;
}

}  // namespace aecorv
