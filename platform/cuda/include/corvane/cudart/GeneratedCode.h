// The runtime entry points that nvcc's generated code calls, as the stand-in exports them
// (declared in gpu/cuda/ACVCudaGeneratedCode.h). Tests call them as that code does.
#pragma once

#pragma GCC visibility push(default)
#include "ACVCudaGeneratedCode.h"
#pragma GCC visibility pop
