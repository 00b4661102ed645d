// Compiled with -ffp-contract=off: one rounding per operation, in the kernel program's order.
#include "KernelReference.h"

#include <cmath>

namespace gputest {

namespace {

constexpr float kThreshold = 1e-20f;
// Relative distance from a threshold or a tie within which the device may decide otherwise.
constexpr float kMargin = 1e-4f;

float clamp01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

bool nearThreshold(float sum) { return std::fabs(sum - kThreshold) <= kThreshold * kMargin; }

struct Rgba {
  float r, g, b, a;
};

}  // namespace

KernelPixel kernelPixel(const ACVKernelParams& p, unsigned x, unsigned y,
                        const InputAlphaAt& inputAlpha) {
  const float fullLayerX = (static_cast<float>(static_cast<int>(x) + p.originX) + 0.5f) /
                           std::fmax(0.000001f, p.downsampleX);
  const float fullLayerY = (static_cast<float>(static_cast<int>(y) + p.originY) + 0.5f) /
                           std::fmax(0.000001f, p.downsampleY);
  const float u = fullLayerX / std::fmax(1.0f, static_cast<float>(p.layerWidth));
  const float v = fullLayerY / std::fmax(1.0f, static_cast<float>(p.layerHeight));
  const float safeSigma = std::fmax(0.0001f, p.sigma);
  const float safeGamma = std::fmax(0.01f, p.gamma);

  float accum[3] = {0.0f, 0.0f, 0.0f};
  float alphaWeightedSum = 0.0f;
  float wsum = 0.0f;
  float nearestDist2 = 1e20f;
  int nearest = 0;
  float dist2s[8] = {};
  const unsigned count = p.pointCount < 8u ? p.pointCount : 8u;
  for (unsigned i = 0; i < count; ++i) {
    const float dx = u - p.points[i].x;
    const float dy = v - p.points[i].y;
    const float dist2 = dx * dx + dy * dy;
    dist2s[i] = dist2;
    if (dist2 < nearestDist2) {
      nearestDist2 = dist2;
      nearest = static_cast<int>(i);
    }
    const float w = std::exp((-dist2 / (safeSigma * safeSigma)) * safeGamma);
    const float colorAlpha = clamp01(p.colors[i].a);
    const float premultipliedWeight = colorAlpha * w;
    accum[0] += p.colors[i].r * premultipliedWeight;
    accum[1] += p.colors[i].g * premultipliedWeight;
    accum[2] += p.colors[i].b * premultipliedWeight;
    alphaWeightedSum += premultipliedWeight;
    wsum += w;
  }

  // Nearest candidates: the kernel's, then any point at a hair from it.
  std::vector<int> nearestCandidates = {nearest};
  for (unsigned i = 0; i < count; ++i) {
    if (static_cast<int>(i) != nearest && nearestDist2 < 1e20f &&
        dist2s[i] <= nearestDist2 + std::fabs(nearestDist2) * kMargin + 1e-30f) {
      nearestCandidates.push_back(static_cast<int>(i));
    }
  }

  // Branches: 0 nearest colour and opacity, 1 nearest colour with the mean opacity, 2 means.
  const bool wsumAbove = wsum > kThreshold;
  const bool awsAbove = alphaWeightedSum > kThreshold;
  std::vector<int> branches = {!wsumAbove ? 0 : (!awsAbove ? 1 : 2)};
  const bool wsumEither = nearThreshold(wsum);
  const bool awsEither = nearThreshold(alphaWeightedSum);
  for (int branch = 0; branch < 3; ++branch) {
    if (branch == branches[0]) {
      continue;
    }
    const bool wOk = branch == 0 ? (!wsumAbove || wsumEither) : (wsumAbove || wsumEither);
    const bool aOk = branch == 0   ? true
                     : branch == 1 ? (!awsAbove || awsEither)
                                   : (awsAbove || awsEither);
    if (wOk && aOk) {
      branches.push_back(branch);
    }
  }

  // The input alpha under the pixel.
  const int inputX = static_cast<int>(x) + p.originX - p.inputOriginX;
  const int inputY = static_cast<int>(y) + p.originY - p.inputOriginY;
  float alphaIn = 0.0f;
  if (inputX >= 0 && inputY >= 0 && inputX < static_cast<int>(p.inputWidth) &&
      inputY < static_cast<int>(p.inputHeight)) {
    alphaIn = clamp01(inputAlpha(inputX, inputY));
  }

  KernelPixel out;
  out.wsum = wsum;
  out.alphaWeightedSum = alphaWeightedSum;
  out.inputAlpha = alphaIn;
  for (const int branch : branches) {
    for (const int k : nearestCandidates) {
      if (branch == 2 && k != nearest) {
        continue;  // the means do not depend on the nearest point
      }
      const ACVKernelColor& c = p.colors[k];
      Rgba result = {c.r, c.g, c.b, clamp01(c.a)};
      if (branch >= 1) {
        result.a = clamp01(alphaWeightedSum / wsum);
      }
      if (branch == 2) {
        result.r = clamp01(accum[0] / alphaWeightedSum);
        result.g = clamp01(accum[1] / alphaWeightedSum);
        result.b = clamp01(accum[2] / alphaWeightedSum);
      }
      out.outcomes.push_back(Bgra{result.b, result.g, result.r, alphaIn * result.a});
    }
  }
  return out;
}

bool matchesOutcome(const KernelPixel& expected, const Bgra& value, float tolerance) {
  for (const Bgra& o : expected.outcomes) {
    if (std::fabs(o.alpha - value.alpha) <= tolerance &&
        std::fabs(o.red - value.red) <= tolerance &&
        std::fabs(o.green - value.green) <= tolerance &&
        std::fabs(o.blue - value.blue) <= tolerance) {
      return true;
    }
  }
  return false;
}

}  // namespace gputest
