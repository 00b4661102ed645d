#include "ACVCpuKernel.h"

void acvRunCpuKernelSeparate(const PixelBGRA* input, PixelBGRA* output,
                             const ACVKernelParams& params, unsigned gridWidth,
                             unsigned gridHeight);
void acvRunCpuKernelFused(const PixelBGRA* input, PixelBGRA* output, const ACVKernelParams& params,
                          unsigned gridWidth, unsigned gridHeight);

void ACVRunCpuKernel(ACVCpuKernelRounding rounding, const PixelBGRA* input, PixelBGRA* output,
                     const ACVKernelParams& params, unsigned gridWidth, unsigned gridHeight) {
  // The fused build uses FMA instructions; a CPU without them rounds every operation.
  if (rounding == ACVCpuKernelRounding::kFused && __builtin_cpu_supports("fma")) {
    acvRunCpuKernelFused(input, output, params, gridWidth, gridHeight);
  } else {
    acvRunCpuKernelSeparate(input, output, params, gridWidth, gridHeight);
  }
}
