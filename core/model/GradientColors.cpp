// Gradient colours and sampling: HSL conversion, the default point colours, and the
// radial-basis-function blend with Gaussian weights that colours every pixel.
//
// Single precision, one rounded operation per step in the written order, no fused
// multiply-add (the file is compiled with -ffp-contract=off).
#include <cmath>

#include "model/GradientModel.h"

namespace aecorv {
namespace {

constexpr float kMinSigma = 0.0001f;
constexpr float kMinGamma = 0.01f;
constexpr float kLargestFinite = 3.40282347e38f;  // 0x7F7FFFFF
constexpr float kVanished = 1e-20f;               // 9.99999968e-21, 0x1E3CE508

static_assert(kLanePoints == kPointCount, "the lanes sample the model's points");

// Sigma squared after its floor (NaN gives the floor).
float squaredSigma(float sigma) {
  const float safeSigma = sigma > kMinSigma ? sigma : kMinSigma;
  return safeSigma * safeSigma;
}

// Gamma after its floor (NaN gives the floor).
float flooredGamma(float gamma) { return gamma > kMinGamma ? gamma : kMinGamma; }

constexpr float kDefaultSaturation = 0.88f;
constexpr float kDefaultLightness = 0.64f;
constexpr float kDefaultHues[kPointCount] = {276.0f, 18.0f, 102.0f, 194.0f,
                                             330.0f, 50.0f, 210.0f, 140.0f};

}  // namespace

ColorRGB hslToRgb(float hue, float saturation, float lightness) {
  const float l = limit01(lightness);
  const float s = limit01(saturation);

  const float twoL = l + l;
  const float chroma = (1.0f - std::fabs(twoL - 1.0f)) * s;

  // Any finite hue lands in 0 <= h < 6; a non-finite one gives NaN.
  const float wrapped = std::fmod(std::fmod(hue, 360.0f) + 360.0f, 360.0f);
  const float h = wrapped / 60.0f;
  const float x = (1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f)) * chroma;

  ColorRGB rgb;  // a = 1
  if (h < 1.0f) {
    rgb = ColorRGB{chroma, x, 0.0f};
  } else if (h < 2.0f) {
    rgb = ColorRGB{x, chroma, 0.0f};
  } else if (h < 3.0f) {
    rgb = ColorRGB{0.0f, chroma, x};
  } else if (h < 4.0f) {
    rgb = ColorRGB{0.0f, x, chroma};
  } else if (h < 5.0f) {
    rgb = ColorRGB{x, 0.0f, chroma};
  } else {  // also a NaN hue
    rgb = ColorRGB{chroma, 0.0f, x};
  }

  const float m = l - chroma * 0.5f;
  return ColorRGB{rgb.r + m, rgb.g + m, rgb.b + m, 1.0f};
}

ColorArray defaultColors() {
  ColorArray colors;
  for (int i = 0; i < kPointCount; ++i) {
    colors[i] = hslToRgb(kDefaultHues[i], kDefaultSaturation, kDefaultLightness);
  }
  return colors;
}

ColorRGB sampleGradient(Vec2 uv, const PointArray& points, const ColorArray& colors, float sigma,
                        float gamma) {
  const float s2 = squaredSigma(sigma);
  const float safeGamma = flooredGamma(gamma);

  ColorRGB nearestColor = colors[0];
  float nearestDist2 = kLargestFinite;

  float accumR = 0.0f;
  float accumG = 0.0f;
  float accumB = 0.0f;
  float alphaWeightedSum = 0.0f;
  float wsum = 0.0f;

  for (int i = 0; i < kPointCount; ++i) {
    const float dx = uv.x - points[i].x;
    const float dy = uv.y - points[i].y;
    const float dx2 = dx * dx;
    const float dy2 = dy * dy;
    const float dist2 = dx2 + dy2;

    // Strict: a tie keeps the lower index, a NaN distance never wins.
    const bool nearer = dist2 < nearestDist2;
    nearestDist2 = nearer ? dist2 : nearestDist2;
    nearestColor = nearer ? colors[i] : nearestColor;

    const float scaledDist2 = -dist2 / s2;
    const float w = std::exp(scaledDist2 * safeGamma);

    const float colorAlpha = limit01(colors[i].a);
    const float premultipliedWeight = colorAlpha * w;

    accumR += colors[i].r * premultipliedWeight;
    accumG += colors[i].g * premultipliedWeight;
    accumB += colors[i].b * premultipliedWeight;
    alphaWeightedSum += premultipliedWeight;
    wsum += w;
  }

  // Every weight has vanished: the nearest point's colour as stored (hard-edged cells).
  if (wsum <= kVanished) {
    return nearestColor;
  }
  // Weights remain but none carries opacity.
  if (alphaWeightedSum <= kVanished) {
    return ColorRGB{nearestColor.r, nearestColor.g, nearestColor.b, 0.0f};
  }
  return ColorRGB{limit01(accumR / alphaWeightedSum), limit01(accumG / alphaWeightedSum),
                  limit01(accumB / alphaWeightedSum), limit01(alphaWeightedSum / wsum)};
}

GradientLaneTerms gradientLaneTerms(const PointArray& points, const ColorArray& colors, float sigma,
                                    float gamma) {
  GradientLaneTerms terms;
  for (int i = 0; i < kPointCount; ++i) {
    terms.pointX[i] = points[i].x;
    terms.pointY[i] = points[i].y;
    terms.red[i] = colors[i].r;
    terms.green[i] = colors[i].g;
    terms.blue[i] = colors[i].b;
    terms.opacity[i] = colors[i].a;
    terms.colorAlpha[i] = limit01(colors[i].a);
  }
  terms.s2 = squaredSigma(sigma);
  terms.safeGamma = flooredGamma(gamma);
  terms.expLimits = expLimitResults();
  terms.sigma = sigma;
  terms.gamma = gamma;
  return terms;
}

}  // namespace aecorv
