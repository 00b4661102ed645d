// What the kernel ae_corvane writes for one pixel, worked out on the CPU from the kernel
// program's steps in single precision. Because the device may fuse multiplies with adds and
// its exponential may differ in the last bits, a pixel whose weight sums lie at a hair from
// the 1e-20 thresholds, or whose two nearest points are at a hair from a tie, may take the
// other branch on the device: those outcomes are listed as well.
#pragma once

#include <functional>
#include <vector>

#include "ACVKernelParams.h"
#include "OpenCLTestBench.h"

namespace gputest {

// The input alpha at an input pixel inside the input world, before the kernel limits it.
using InputAlphaAt = std::function<float(int x, int y)>;

struct KernelPixel {
  std::vector<Bgra> outcomes;  // the kernel's result first, then the near-tie alternatives
  float wsum = 0.0f;
  float alphaWeightedSum = 0.0f;
  float inputAlpha = 0.0f;  // limited to 0..1; 0 outside the input world
  bool ambiguous() const { return outcomes.size() > 1; }
};

KernelPixel kernelPixel(const ACVKernelParams& params, unsigned x, unsigned y,
                        const InputAlphaAt& inputAlpha);

// Whether `value` equals one of the outcomes within `tolerance` in every channel.
bool matchesOutcome(const KernelPixel& expected, const Bgra& value, float tolerance);

}  // namespace gputest
