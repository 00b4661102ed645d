// The CUDA runtime's entry points that nvcc's generated code calls (the toolkit declares them in
// its compiler-internal headers only), with the toolkit's signatures: registration of the fat
// binary and its kernels at load, unregistration at unload, the launch configuration that
// <<<...>>> pushes and the launch stub pops, and the stub's kernel lookup and launch (CUDA 13;
// earlier toolkits' stubs call cudaLaunchKernel instead). The MinGW-w64 registration unit
// calls them as that code does; the runtime stand-in of platform/cuda defines them.
#pragma once

#include <cuda_runtime_api.h>

#include <cstddef>

extern "C" {
void** __cudaRegisterFatBinary(void* fatCubin);
void __cudaRegisterFatBinaryEnd(void** fatCubinHandle);
void __cudaUnregisterFatBinary(void** fatCubinHandle);
void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun,
                            const char* deviceName, int thread_limit, uint3* tid, uint3* bid,
                            dim3* bDim, dim3* gDim, int* wSize);
char __cudaInitModule(void** fatCubinHandle);
unsigned __cudaPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem,
                                     struct CUstream_st* stream);
cudaError_t __cudaPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem,
                                       void* stream);
cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* hostFun);
cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 gridDim, dim3 blockDim, void** args,
                               size_t sharedMem, cudaStream_t stream);
}
