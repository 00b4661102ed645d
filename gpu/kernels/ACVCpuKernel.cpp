#include "ACVCpuKernel.h"

void acvRunCpuKernelSeparate(const PixelBGRA* input, PixelBGRA* output,
                             const ACVKernelParams& params, unsigned gridWidth,
                             unsigned gridHeight);
void acvRunCpuKernelFused(const PixelBGRA* input, PixelBGRA* output, const ACVKernelParams& params,
                          unsigned gridWidth, unsigned gridHeight);

namespace {

// Whether the processor has FMA instructions, which the fused build uses. GCC and Clang ask
// the processor; other compilers get the build that rounds every operation.
bool cpuHasFma() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  return __builtin_cpu_supports("fma");
#else
  return false;
#endif
}

}  // namespace

void ACVRunCpuKernel(ACVCpuKernelRounding rounding, const PixelBGRA* input, PixelBGRA* output,
                     const ACVKernelParams& params, unsigned gridWidth, unsigned gridHeight) {
  // The fused build uses FMA instructions; a CPU without them rounds every operation.
  if (rounding == ACVCpuKernelRounding::kFused && cpuHasFma()) {
    acvRunCpuKernelFused(input, output, params, gridWidth, gridHeight);
  } else {
    acvRunCpuKernelSeparate(input, output, params, gridWidth, gridHeight);
  }
}
