// The stand-in's "device code": CPU builds of the project's CUDA kernels, found by the device
// function name that the generated registration code registers. A launch hands a kernel the
// grid and block sizes and the launch stub's argument array (one address per parameter).
#pragma once

#include <cstddef>

namespace corvane::cudart::device {

struct GridShape {
  unsigned grid[3];
  unsigned block[3];
};

struct CpuKernel {
  const char* name;                   // the device function name
  const std::size_t* parameterSizes;  // bytes of each parameter, in order
  std::size_t parameterCount;
  // Runs every thread of every block; args[i] points at the value of parameter i.
  void (*run)(const GridShape& shape, void* const* args);
};

// The CPU build of the kernel `name`, or null.
const CpuKernel* findCpuKernel(const char* name);

}  // namespace corvane::cudart::device
