/*
 * Computes on the CPU what the kernel writes for one block, and answers per-pixel questions about
 * it. The constructor builds a padded input from the caller's alpha and fixed colours. It runs the
 * CPU kernel twice into NaN-filled buffers, once with separate and once with fused rounding. at()
 * returns the separate result, adds the fused one where the two differ beyond rounding noise, and
 * gives the limited input alpha under the pixel. matchesOutcome then checks a device value against
 * these outcomes.
 */
#include "KernelReference.h"

#include <cmath>
#include <cstddef>

#include "ACVCpuKernel.h"

namespace gputest {

namespace {

// Larger than the last-bit differences of the two roundings, far below any branch change.
constexpr float kRoundingNoise = 1e-6f;

// Every channel must be within tolerance. A NaN on either side fails the comparison, so a pixel
// the kernel never wrote matches nothing.
bool within(const PixelBGRA& a, const PixelBGRA& b, float tolerance) {
  return std::fabs(a.alpha - b.alpha) <= tolerance && std::fabs(a.red - b.red) <= tolerance &&
         std::fabs(a.green - b.green) <= tolerance && std::fabs(a.blue - b.blue) <= tolerance;
}

float limit01(float v) { return std::fmin(std::fmax(v, 0.0f), 1.0f); }

}  // namespace

KernelReference::KernelReference(const ACVKernelParams& params, const InputAlphaAt& inputAlpha)
    : params_(params), inputAlpha_(inputAlpha) {
  std::vector<PixelBGRA> input(static_cast<size_t>(params.inputRowPixels) * params.inputHeight + 1);
  for (unsigned y = 0; y < params.inputHeight; ++y) {
    for (unsigned x = 0; x < params.inputRowPixels; ++x) {
      // Columns from inputWidth up to inputRowPixels are row padding and get alpha 0.
      const float alpha =
          x < params.inputWidth ? inputAlpha(static_cast<int>(x), static_cast<int>(y)) : 0.0f;
      input[static_cast<size_t>(y) * params.inputRowPixels + x] =
          PixelBGRA{0.25f, -3.0f, 7.0f, alpha};
    }
  }
  const size_t outputSize = static_cast<size_t>(params.rowPixels) * params.height + 1;
  const PixelBGRA unwritten = {NAN, NAN, NAN, NAN};
  separate_.assign(outputSize, unwritten);
  fused_.assign(outputSize, unwritten);
  ACVRunCpuKernel(ACVCpuKernelRounding::kSeparate, input.data(), separate_.data(), params,
                  params.width, params.height);
  ACVRunCpuKernel(ACVCpuKernelRounding::kFused, input.data(), fused_.data(), params, params.width,
                  params.height);
}

KernelPixel KernelReference::at(unsigned x, unsigned y) const {
  const size_t at = static_cast<size_t>(y) * params_.rowPixels + x;
  KernelPixel pixel;
  pixel.outcomes.push_back(separate_[at]);
  if (!within(fused_[at], separate_[at], kRoundingNoise)) {
    pixel.outcomes.push_back(fused_[at]);
  }
  // Maps output to input coordinates: with originX 2 and inputOriginX 0, output x 0 reads input x
  // 2. Outside the input world, inputAlpha keeps its default of 0.
  const int inputX = static_cast<int>(x) + params_.originX - params_.inputOriginX;
  const int inputY = static_cast<int>(y) + params_.originY - params_.inputOriginY;
  if (inputX >= 0 && inputY >= 0 && inputX < static_cast<int>(params_.inputWidth) &&
      inputY < static_cast<int>(params_.inputHeight)) {
    pixel.inputAlpha = limit01(inputAlpha_(inputX, inputY));
  }
  return pixel;
}

bool matchesOutcome(const KernelPixel& expected, const PixelBGRA& value, float tolerance) {
  for (const PixelBGRA& o : expected.outcomes) {
    if (within(o, value, tolerance)) {
      return true;
    }
  }
  return false;
}

}  // namespace gputest
