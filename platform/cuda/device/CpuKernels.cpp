#include "CpuKernels.h"

#include <cstring>

namespace corvane::cudart::device {

extern const CpuKernel kAeCorvaneFused;
extern const CpuKernel kAeCorvaneSeparate;

const CpuKernel* findCpuKernel(const char* name) {
  // The fused build as the GPU computes; a CPU without FMA rounds every operation.
  static const CpuKernel* const kernels[] = {
      __builtin_cpu_supports("fma") ? &kAeCorvaneFused : &kAeCorvaneSeparate,
  };
  if (name == nullptr) {
    return nullptr;
  }
  for (const CpuKernel* kernel : kernels) {
    if (std::strcmp(kernel->name, name) == 0) {
      return kernel;
    }
  }
  return nullptr;
}

}  // namespace corvane::cudart::device
