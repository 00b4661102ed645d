// Devices and the current device of each thread.
#include "Runtime.h"

using corvane::cudart::FaultSite;
using corvane::cudart::detail::report;
using corvane::cudart::detail::Runtime;
using corvane::cudart::detail::runtime;
using corvane::cudart::detail::thisThread;

namespace {

// The number of devices, or a negative value once the runtime has been torn down.
int deviceCount() {
  // Takes rt.mutex only for this read, so a caller must not already hold it (std::mutex is not
  // recursive); a caller that needs the device list and a consistent check at once locks for
  // itself, as cudaDeviceGetAttribute does.
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.tornDown ? -1 : static_cast<int>(rt.devices.size());
}

}  // namespace

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

cudaError_t cudaGetDeviceCount(int* count) {
  corvane::cudart::detail::countCall();
  // Teardown is checked before the pointer, so after teardown even a null count gives
  // cudaErrorCudartUnloading.
  const int devices = deviceCount();
  if (devices < 0) {
    return report(cudaErrorCudartUnloading);
  }
  if (count == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  *count = devices;
  return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
  corvane::cudart::detail::countCall();
  if (deviceCount() < 0) {
    return report(cudaErrorCudartUnloading);
  }
  // The injected fault comes before the null check, so a fault at kDeviceQuery is reported even
  // when device is null.
  const cudaError_t fault = corvane::cudart::detail::takeFault(FaultSite::kDeviceQuery);
  if (fault != cudaSuccess) {
    return report(fault);
  }
  if (device == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  // While a silent answer is pending the call still succeeds but leaves *device as the caller had
  // it.
  if (!corvane::cudart::detail::takeSilentDeviceQuery()) {
    *device = thisThread().device;
  }
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  corvane::cudart::detail::countCall();
  const int devices = deviceCount();
  if (devices < 0) {
    return report(cudaErrorCudartUnloading);
  }
  // Valid ordinals are 0 to count - 1; with the default single device only 0 passes.
  if (device < 0 || device >= devices) {
    return report(cudaErrorInvalidDevice);
  }
  // Only the calling thread's current device changes; other threads keep theirs.
  thisThread().device = device;
  return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  corvane::cudart::detail::countCall();
  // Held for the whole call, so the device list cannot change between the range check and the read
  // below.
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.tornDown) {
    return report(cudaErrorCudartUnloading);
  }
  if (device < 0 || device >= static_cast<int>(rt.devices.size())) {
    return report(cudaErrorInvalidDevice);
  }
  if (value == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  // Only the two compute-capability attributes are answered (8 and 6 for the default device); any
  // other attribute is an invalid value.
  switch (attr) {
    case cudaDevAttrComputeCapabilityMajor:
      *value = rt.devices[static_cast<std::size_t>(device)].major;
      return cudaSuccess;
    case cudaDevAttrComputeCapabilityMinor:
      *value = rt.devices[static_cast<std::size_t>(device)].minor;
      return cudaSuccess;
    default:
      return report(cudaErrorInvalidValue);
  }
}

cudaError_t cudaDeviceSynchronize() {
  corvane::cudart::detail::countCall();
  if (deviceCount() < 0) {
    return report(cudaErrorCudartUnloading);
  }
  // Synchronises the calling thread's current device and passes the outcome to report, so an
  // execution fault queued by an earlier launch comes back here.
  return report(corvane::cudart::detail::synchronizeDevice(thisThread().device, true));
}

}  // extern "C"
#pragma GCC visibility pop
