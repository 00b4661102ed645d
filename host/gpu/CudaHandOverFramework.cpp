#include "corvane/host/CudaHandOverFramework.h"

#include <cstring>

namespace corvane::host {

std::string CudaHandOverFramework::deviceName() const {
  return "CUDA device handed over without a CUDA runtime in the host";
}

PF_GPUDeviceInfo CudaHandOverFramework::deviceObjects() const {
  PF_GPUDeviceInfo info = {};
  info.devicePV = reinterpret_cast<void*>(kDeviceOrdinal);
  info.command_queuePV = const_cast<unsigned char*>(&streamHandle_);
  return info;
}

void* CudaHandOverFramework::allocate(std::size_t bytes, const void* initial) {
  auto* memory = new unsigned char[bytes];
  std::memcpy(memory, initial, bytes);
  return memory;
}

void CudaHandOverFramework::release(void* memory) { delete[] static_cast<unsigned char*>(memory); }

void CudaHandOverFramework::upload(void* memory, const void* bytes, std::size_t size) {
  std::memcpy(memory, bytes, size);
}

void CudaHandOverFramework::download(void* memory, void* bytes, std::size_t size) {
  std::memcpy(bytes, memory, size);
}

}  // namespace corvane::host
