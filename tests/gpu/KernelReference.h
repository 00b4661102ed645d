// What the kernel ae_corvane writes for a frame, worked out on the CPU by the kernel body itself
// (its C++ build in gpu/kernels), once with every operation rounded on its own and once with
// multiplies fused into the adds that follow them, as a GPU compiler may. Near a threshold or a
// tie the two may take different branches; a device result then matches one of them.
#pragma once

#include <functional>
#include <vector>

#include "ACVKernelParams.h"

namespace gputest {

// The input alpha at an input pixel inside the input world, before the kernel limits it.
using InputAlphaAt = std::function<float(int x, int y)>;

struct KernelPixel {
  // The result with separate roundings first, then the fused one where it differs by more than
  // a last-bit difference.
  std::vector<PixelBGRA> outcomes;
  float inputAlpha = 0.0f;  // under the pixel, limited to 0..1; 0 outside the input world
  bool ambiguous() const { return outcomes.size() > 1; }
};

class KernelReference {
 public:
  // Runs the kernel over the block's width x height on an input whose alpha is `inputAlpha`
  // and whose colour channels hold values the kernel must ignore.
  KernelReference(const ACVKernelParams& params, const InputAlphaAt& inputAlpha);
  KernelPixel at(unsigned x, unsigned y) const;

 private:
  ACVKernelParams params_;
  InputAlphaAt inputAlpha_;
  std::vector<PixelBGRA> separate_;
  std::vector<PixelBGRA> fused_;
};

// Whether `value` equals one of the outcomes within `tolerance` in every channel.
bool matchesOutcome(const KernelPixel& expected, const PixelBGRA& value, float tolerance);

}  // namespace gputest
