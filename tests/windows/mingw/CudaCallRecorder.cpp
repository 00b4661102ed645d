// The recording CUDA runtime (CudaCallRecorder.h): the entry points that the registration unit
// of gpu/cuda calls, with the signatures of NVIDIA's headers, each appending a record. Its
// answers: a handle of its own at registration, success for every call, a kernel of its own
// for the lookup, and the pushed launch configuration back when the launch stub pops it.
#include "CudaCallRecorder.h"

#include <cuda_runtime_api.h>

#include <cstring>
#include <initializer_list>

#include "ACVCudaGeneratedCode.h"

namespace {

constexpr std::size_t kMaxCalls = 64;
AcvRecordedCall calls[kMaxCalls];
std::size_t callCount = 0;

void* handleStorage[1];
int kernelStorage;

// The configuration of the last push.
dim3 pushedGrid;
dim3 pushedBlock;
std::size_t pushedSharedMemory = 0;
cudaStream_t pushedStream = nullptr;

std::uint64_t bitsOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

AcvRecordedCall& record(const char* entry, std::initializer_list<std::uint64_t> values) {
  static AcvRecordedCall overflow;
  AcvRecordedCall& call = callCount < kMaxCalls ? calls[callCount++] : overflow;
  call = AcvRecordedCall{};
  call.entry = entry;
  for (const std::uint64_t value : values) {
    call.values[call.valueCount++] = value;
  }
  return call;
}

void copyName(char (&to)[32], const char* from) {
  if (from != nullptr) {
    std::strncpy(to, from, sizeof(to) - 1);
  }
}

// The fat-binary wrapper record.
struct FatBinaryWrapper {
  std::uint32_t magic;
  std::uint32_t version;
  const void* fatBinary;
  const void* furtherData;
};

}  // namespace

extern "C" {

const AcvRecordedCall* acvRecordedCalls(std::size_t* count) {
  *count = callCount;
  return calls;
}

void** acvRecorderHandle() { return handleStorage; }

const void* acvRecorderKernel() { return &kernelStorage; }

void** __cudaRegisterFatBinary(void* fatCubin) {
  const auto* wrapper = static_cast<const FatBinaryWrapper*>(fatCubin);
  std::uint32_t fatBinaryMagic = 0;
  if (wrapper->fatBinary != nullptr) {
    std::memcpy(&fatBinaryMagic, wrapper->fatBinary, sizeof(fatBinaryMagic));
  }
  record("__cudaRegisterFatBinary",
         {bitsOf(fatCubin), wrapper->magic, wrapper->version, bitsOf(wrapper->fatBinary),
          bitsOf(wrapper->furtherData), fatBinaryMagic});
  return handleStorage;
}

void __cudaRegisterFatBinaryEnd(void** fatCubinHandle) {
  record("__cudaRegisterFatBinaryEnd", {bitsOf(fatCubinHandle)});
}

void __cudaUnregisterFatBinary(void** fatCubinHandle) {
  record("__cudaUnregisterFatBinary", {bitsOf(fatCubinHandle)});
}

void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun,
                            const char* deviceName, int thread_limit, uint3* tid, uint3* bid,
                            dim3* bDim, dim3* gDim, int* wSize) {
  AcvRecordedCall& call =
      record("__cudaRegisterFunction",
             {bitsOf(fatCubinHandle), bitsOf(hostFun), static_cast<std::uint64_t>(thread_limit),
              bitsOf(tid), bitsOf(bid), bitsOf(bDim), bitsOf(gDim), bitsOf(wSize)});
  copyName(call.names[0], deviceFun);
  copyName(call.names[1], deviceName);
}

unsigned __cudaPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem,
                                     struct CUstream_st* stream) {
  record("__cudaPushCallConfiguration", {gridDim.x, gridDim.y, gridDim.z, blockDim.x, blockDim.y,
                                         blockDim.z, sharedMem, bitsOf(stream)});
  pushedGrid = gridDim;
  pushedBlock = blockDim;
  pushedSharedMemory = sharedMem;
  pushedStream = stream;
  return 0;
}

cudaError_t __cudaPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem,
                                       void* stream) {
  record("__cudaPopCallConfiguration", {});
  *gridDim = pushedGrid;
  *blockDim = pushedBlock;
  *sharedMem = pushedSharedMemory;
  *static_cast<cudaStream_t*>(stream) = pushedStream;
  return cudaSuccess;
}

cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* hostFun) {
  record("__cudaGetKernel", {bitsOf(hostFun)});
  *kernel = reinterpret_cast<cudaKernel_t>(&kernelStorage);
  return cudaSuccess;
}

cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 gridDim, dim3 blockDim, void** args,
                               size_t sharedMem, cudaStream_t stream) {
  AcvRecordedCall& call =
      record("__cudaLaunchKernel",
             {bitsOf(kernel), gridDim.x, gridDim.y, gridDim.z, blockDim.x, blockDim.y, blockDim.z,
              sharedMem, bitsOf(stream), bitsOf(*static_cast<void**>(args[0])),
              bitsOf(*static_cast<void**>(args[1]))});
  std::memcpy(call.params, args[2], sizeof(call.params));
  return cudaSuccess;
}

cudaError_t CUDARTAPI cudaGetDevice(int* device) {
  record("cudaGetDevice", {});
  *device = 0;
  return cudaSuccess;
}

cudaError_t CUDARTAPI cudaGetLastError() {
  record("cudaGetLastError", {});
  return cudaSuccess;
}

const char* CUDARTAPI cudaGetErrorString(cudaError_t error) {
  record("cudaGetErrorString", {static_cast<std::uint64_t>(error)});
  return "recorded";
}

cudaError_t CUDARTAPI cudaStreamSynchronize(cudaStream_t stream) {
  record("cudaStreamSynchronize", {bitsOf(stream)});
  return cudaSuccess;
}

}  // extern "C"
