// The gradient model: eight points drifting along seeded closed loops, their colours, and
// the radial-basis-function blend that gives a colour and an alpha at any layer position.
//
// Everything here is single precision, one operation at a time in a fixed order, and is
// compiled without contraction of multiplies and adds: the same settings give the same
// bits on every build.
#pragma once

#include <array>
#include <cstdint>

#include "model/GradientLanes.h"

namespace aecorv {

// A position in layer-normalised units: (0,0) the layer's top-left corner and (1,1) its
// bottom-right corner at full resolution.
struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
};

// A colour; a is the point's opacity in 0..1.
struct ColorRGB {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 1.0f;
};

// Limits a value to 0..1, upper bound first, so a NaN becomes 1.
inline float limit01(float v) {
  const float upper = v < 1.0f ? v : 1.0f;
  return upper > 0.0f ? upper : 0.0f;
}

inline constexpr int kPointCount = 8;
using PointArray = std::array<Vec2, kPointCount>;
using ColorArray = std::array<ColorRGB, kPointCount>;

// The settings of the gradient model at one time, as read from the parameters.
struct RenderSettings {
  float time = 0.0f;           // seconds
  float speed = 1.0f;          // 0..10
  int32_t seed = 1;            // >= 1 once read
  float scaleX = 100.0f;       // percent
  float scaleY = 100.0f;       // percent
  bool scaleYFollowsX = true;  //
  float blendRadius = 0.24f;   // fraction of the layer
  float gamma = 1.0f;          // colour falloff
  ColorArray colors = {};      // black, opacity 1
};

// --- Point animation -------------------------------------------------------------------

// The eight base positions, in point order.
PointArray defaultBasePoints();

// A float in 0..1 (both included) from the seed and four words.
float hashUnit(uint32_t seed, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);

// Position of point `index` on its loop at `time` and `speed` (used unchanged).
Vec2 flowPathPosition(Vec2 base, int32_t seed, int32_t index, float time, float speed);

// The eight animated points of a frame, each coordinate in 0..1.
PointArray computeAnimatedPoints(const RenderSettings& settings);

// --- Colours and sampling --------------------------------------------------------------

// Hue in degrees (any value), saturation and lightness in 0..1; a = 1.
ColorRGB hslToRgb(float hue, float saturation, float lightness);

// The eight default point colours, in point order.
ColorArray defaultColors();

// The gradient's straight colour (r, g, b) and alpha (a) at `uv`.
ColorRGB sampleGradient(Vec2 uv, const PointArray& points, const ColorArray& colors, float sigma,
                        float gamma);

// The per-frame constants of sampleGradient for sampleGradientLanes (GradientLanes.h).
GradientLaneTerms gradientLaneTerms(const PointArray& points, const ColorArray& colors, float sigma,
                                    float gamma);

}  // namespace aecorv
