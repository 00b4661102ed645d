// Device memory: host memory that the runtime knows by its address range, so that copies
// and the kernels' CPU builds reach it directly.
#include <cstring>
#include <new>

#include "Runtime.h"

using corvane::cudart::FaultSite;
using corvane::cudart::detail::Allocation;
using corvane::cudart::detail::lockedAllocation;
using corvane::cudart::detail::lockedFault;
using corvane::cudart::detail::lockedStream;
using corvane::cudart::detail::report;
using corvane::cudart::detail::Runtime;
using corvane::cudart::detail::runtime;
using corvane::cudart::detail::Stream;
using corvane::cudart::detail::synchronizeDevice;
using corvane::cudart::detail::thisThread;

namespace {

// Every allocation is aligned to 256 bytes, and cudaFree passes the same alignment to operator
// delete, because an aligned operator new pairs only with the aligned delete.
constexpr std::align_val_t kAlignment{256};

// Whether a copy of `count` bytes of `kind` has its device ends in device memory. Expects the
// runtime locked.
bool copyValid(const Runtime& rt, void* dst, const void* src, std::size_t count,
               cudaMemcpyKind kind) {
  // A zero-byte copy is accepted whatever its pointers are, null included; cudaMemcpy and
  // cudaMemcpyAsync then skip the memmove for it.
  if (count == 0) {
    return true;
  }
  if (dst == nullptr || src == nullptr) {
    return false;
  }
  // An end counts as device memory only when all `count` bytes from it lie inside one allocation.
  // For example, with a 100-byte allocation at base B, B+40 passes for count 60 but not for count
  // 61.
  const bool dstDevice = lockedAllocation(rt, dst, count) != nullptr;
  const bool srcDevice = lockedAllocation(rt, src, count) != nullptr;
  switch (kind) {
    case cudaMemcpyHostToHost:
      return true;
    case cudaMemcpyHostToDevice:
      return dstDevice;
    case cudaMemcpyDeviceToHost:
      return srcDevice;
    case cudaMemcpyDeviceToDevice:
      return dstDevice && srcDevice;
    // Host-to-host and default copies accept any non-null ends, whether they are device or host
    // memory.
    case cudaMemcpyDefault:
      return true;
  }
  // Reached only for a kind value outside the five enumerators.
  return false;
}

}  // namespace

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

cudaError_t cudaMalloc(void** devPtr, size_t size) {
  corvane::cudart::detail::countCall();
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.tornDown) {
    return report(cudaErrorCudartUnloading);
  }
  if (devPtr == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  // An injected fault is taken, and counted, before the size is looked at, so a zero-size request
  // still uses it up.
  const cudaError_t fault = lockedFault(rt, FaultSite::kMalloc);
  if (fault != cudaSuccess) {
    return report(fault);
  }
  // Size zero succeeds with a null pointer and records nothing, so a later cudaFree of that
  // pointer returns success early.
  if (size == 0) {
    *devPtr = nullptr;
    return cudaSuccess;
  }
  void* memory = ::operator new(size, kAlignment, std::nothrow);
  if (memory == nullptr) {
    return report(cudaErrorMemoryAllocation);
  }
  // Keyed by base address, so that lockedAllocation can find the allocation containing any
  // interior pointer. The device recorded is the calling thread's current one.
  rt.memory.emplace(reinterpret_cast<std::uintptr_t>(memory),
                    Allocation{thisThread().device, size});
  *devPtr = memory;
  return cudaSuccess;
}

// Waits for the device's work first, as the runtime does.
cudaError_t cudaFree(void* devPtr) {
  corvane::cudart::detail::countCall();
  if (devPtr == nullptr) {
    return cudaSuccess;
  }
  // The owning device is read under the lock, and the lock is released before waiting because
  // synchronizeDevice takes the same mutex itself.
  int device = 0;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.tornDown) {
      return report(cudaErrorCudartUnloading);
    }
    const auto found = rt.memory.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (found == rt.memory.end()) {
      return report(cudaErrorInvalidValue);
    }
    device = found->second.device;
  }
  // Waiting without taking errors leaves execution errors for each stream's own synchronisation.
  synchronizeDevice(device, false);
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // Erased by key again because the lock was dropped while waiting. If a concurrent cudaFree of
  // the same pointer erased it first, this call reports invalid value instead of deleting the
  // memory a second time.
  if (rt.memory.erase(reinterpret_cast<std::uintptr_t>(devPtr)) == 0) {
    return report(cudaErrorInvalidValue);
  }
  ::operator delete(devPtr, kAlignment);
  return cudaSuccess;
}

// Ordered after the work of every stream of the current device, like a copy on the legacy
// null stream.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
  corvane::cudart::detail::countCall();
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.tornDown) {
      return report(cudaErrorCudartUnloading);
    }
    if (!copyValid(rt, dst, src, count, kind)) {
      return report(cudaErrorInvalidValue);
    }
  }
  // Waits on the calling thread's current device rather than on the device that owns dst or src.
  synchronizeDevice(thisThread().device, false);
  if (count != 0) {
    // memmove is used so that overlapping ranges, such as a copy within one allocation, come out
    // right.
    std::memmove(dst, src, count);
  }
  return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
  corvane::cudart::detail::countCall();
  std::shared_ptr<Stream> target;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.tornDown) {
      return report(cudaErrorCudartUnloading);
    }
    if (!copyValid(rt, dst, src, count, kind)) {
      return report(cudaErrorInvalidValue);
    }
    // A null handle gives the current device's null stream, which is created on first use.
    target = lockedStream(rt, stream);
  }
  if (target == nullptr) {
    return report(cudaErrorInvalidResourceHandle);
  }
  if (count != 0) {
    // The lambda captures raw pointers and the copy runs later on the stream's worker thread.
    // Success is returned before the bytes move, so both ranges must stay valid until the stream
    // reaches this item.
    target->enqueue([dst, src, count] {
      std::memmove(dst, src, count);
      return cudaSuccess;
    });
  }
  return cudaSuccess;
}

}  // extern "C"
#pragma GCC visibility pop
