// The kernel ae_corvane run on the CPU: the shared kernel body compiled as C++ through
// prelude_cpu.hpp, one call per work item. Two builds of the same body: one with every
// operation rounded on its own, and one that lets the compiler fuse multiplies with the adds
// that follow them, as GPU compilers may.
#pragma once

#include "ACVKernelTypes.h"

enum class ACVCpuKernelRounding {
  kSeparate,  // one rounding per operation
  kFused,     // multiply-adds contracted where the compiler chooses
};

// Runs ae_corvane for every work item of a gridWidth x gridHeight range (the kernel itself
// ends the items outside the block's width and height).
void ACVRunCpuKernel(ACVCpuKernelRounding rounding, const PixelBGRA* input, PixelBGRA* output,
                     const ACVKernelParams& params, unsigned gridWidth, unsigned gridHeight);
