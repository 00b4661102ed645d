// corvane-cuda-recorder.dll (CudaCallRecorder.cpp): a CUDA runtime that records every call it
// receives, for the registration unit of gpu/cuda linked against it
// (corvane-cuda-registration-probe.dll). The program that loads that library links this one
// too, so the record outlives the library's unload.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ACVKernelTypes.h"

// One call: the entry point's name and what it was given, as far as each entry point has it.
struct AcvRecordedCall {
  const char* entry;
  // __cudaRegisterFatBinary: the wrapper record's address, then its fields as they were at
  // the call: magic, version, fat binary, further data, and the fat binary's first 32 bits.
  // __cudaRegisterFunction: handle, hostFun, thread_limit, tid, bid, bDim, gDim, wSize.
  // __cudaRegisterFatBinaryEnd, __cudaUnregisterFatBinary: handle.
  // __cudaPushCallConfiguration: grid x, y, z, block x, y, z, shared memory, stream.
  // __cudaGetKernel: hostFun.
  // __cudaLaunchKernel: kernel, grid x, y, z, block x, y, z, shared memory, stream, then the
  // values that the first two argument addresses point at.
  std::uint64_t values[12];
  std::size_t valueCount;
  // __cudaRegisterFunction: deviceFun and deviceName.
  char names[2][32];
  // __cudaLaunchKernel: the bytes that the third argument address points at.
  unsigned char params[sizeof(ACVKernelParams)];
};

extern "C" {
// The calls so far, in order; `count` receives their number.
const AcvRecordedCall* acvRecordedCalls(std::size_t* count);
// What __cudaRegisterFatBinary returns as the handle, and __cudaGetKernel as the kernel.
void** acvRecorderHandle();
const void* acvRecorderKernel();
}
