#include "corvane/host/CudaFramework.h"

#include <stdexcept>
#include <string>

namespace corvane::host {

namespace {

void check(cudaError_t code, const char* call) {
  if (code != cudaSuccess) {
    const char* text = cudaGetErrorString(code);  // may be null
    throw std::runtime_error(std::string("CUDA: ") + call + " failed: " +
                             (text != nullptr ? text : "error " + std::to_string(code)));
  }
}

// The framework's device current on the calling thread for one scope; the thread's own
// current device again afterwards.
class DeviceScope {
 public:
  explicit DeviceScope(int ordinal) {
    check(cudaGetDevice(&previous_), "cudaGetDevice");
    check(cudaSetDevice(ordinal), "cudaSetDevice");
  }
  ~DeviceScope() { cudaSetDevice(previous_); }
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;

 private:
  int previous_ = 0;
};

}  // namespace

CudaFramework::CudaFramework(int ordinal) : ordinal_(ordinal) {
  const DeviceScope scope(ordinal_);
  check(cudaStreamCreate(&stream_), "cudaStreamCreate");
}

CudaFramework::~CudaFramework() { cudaStreamDestroy(stream_); }

std::string CudaFramework::deviceName() const {
  int major = 0;
  int minor = 0;
  check(cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, ordinal_),
        "cudaDeviceGetAttribute");
  check(cudaDeviceGetAttribute(&minor, cudaDevAttrComputeCapabilityMinor, ordinal_),
        "cudaDeviceGetAttribute");
  return "CUDA device " + std::to_string(ordinal_) + " (compute capability " +
         std::to_string(major) + "." + std::to_string(minor) + ")";
}

PF_GPUDeviceInfo CudaFramework::deviceObjects() const {
  PF_GPUDeviceInfo info = {};
  info.devicePV = reinterpret_cast<void*>(
      deviceValue_.value_or(static_cast<std::uintptr_t>(static_cast<unsigned>(ordinal_))));
  info.command_queuePV = stream_;
  return info;
}

void* CudaFramework::allocate(std::size_t bytes, const void* initial) {
  const DeviceScope scope(ordinal_);
  void* memory = nullptr;
  check(cudaMalloc(&memory, bytes), "cudaMalloc");
  const cudaError_t copied = cudaMemcpy(memory, initial, bytes, cudaMemcpyHostToDevice);
  if (copied != cudaSuccess) {
    cudaFree(memory);
    check(copied, "cudaMemcpy");
  }
  return memory;
}

// Device memory knows its device; nothing here may throw (worlds release in destructors).
void CudaFramework::release(void* memory) { cudaFree(memory); }

void CudaFramework::upload(void* memory, const void* bytes, std::size_t size) {
  const DeviceScope scope(ordinal_);
  check(cudaMemcpy(memory, bytes, size, cudaMemcpyHostToDevice), "cudaMemcpy");
}

// A copy on the legacy null stream: it waits for the work queued on the device's streams.
void CudaFramework::download(void* memory, void* bytes, std::size_t size) {
  const DeviceScope scope(ordinal_);
  check(cudaMemcpy(bytes, memory, size, cudaMemcpyDeviceToHost), "cudaMemcpy");
}

void CudaFramework::beforeRenderCommand() { check(cudaSetDevice(ordinal_), "cudaSetDevice"); }

}  // namespace corvane::host
