// Last error per thread and the texts of the codes the stand-in uses (the texts the CUDA
// runtime gives for them).
#include <cstddef>

#include "Runtime.h"

namespace {

// One known code: its enumerator spelling for cudaGetErrorName and its message for
// cudaGetErrorString.
struct ErrorText {
  cudaError_t code;
  const char* name;
  const char* text;
};

// Searched linearly by find, so order matters only for knownErrorCodes, which lists codes in this
// order with cudaSuccess first; a code absent here reads as "unrecognized error code" for both its
// name and its text.
constexpr ErrorText kTexts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorCudartUnloading, "cudaErrorCudartUnloading", "driver shutting down"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorMissingConfiguration, "cudaErrorMissingConfiguration",
     "__global__ function call is not configured"},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidKernelImage, "cudaErrorInvalidKernelImage", "device kernel image is invalid"},
    {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress",
     "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources",
     "too many resources requested for launch"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

constexpr char kUnrecognised[] = "unrecognized error code";

// Linear scan over kTexts; null when the code is not listed.
const ErrorText* find(cudaError_t code) {
  for (const ErrorText& entry : kTexts) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

// Reading clears: a second call straight after gives cudaSuccess unless another failure was
// recorded in between. Only the calling thread's error is read and cleared.
cudaError_t cudaGetLastError() {
  corvane::cudart::detail::countCall();
  corvane::cudart::detail::ThreadState& thread = corvane::cudart::detail::thisThread();
  const cudaError_t error = thread.lastError;
  thread.lastError = cudaSuccess;
  return error;
}

// Same value as cudaGetLastError but leaves the error recorded.
cudaError_t cudaPeekAtLastError() {
  corvane::cudart::detail::countCall();
  return corvane::cudart::detail::thisThread().lastError;
}

// Precedence: a withheld text beats an override, which beats the table.
const char* cudaGetErrorString(cudaError_t error) {
  corvane::cudart::detail::countCall();
  {
    corvane::cudart::detail::Runtime& rt = corvane::cudart::detail::runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    // Only the key's presence is tested; the stored value is never read.
    if (rt.withheldTexts.count(error) != 0) {
      return nullptr;
    }
    const auto found = rt.errorTexts.find(error);
    if (found != rt.errorTexts.end()) {
      // This pointer is into the map's string: another overrideErrorText for the same code
      // reassigns that string and can invalidate it.
      return found->second.c_str();
    }
  }
  // The lock is released first: kTexts is constant and needs none.
  const ErrorText* entry = find(error);
  return entry != nullptr ? entry->text : kUnrecognised;
}

// Overrides and withheld texts change only cudaGetErrorString; names always come from the table.
const char* cudaGetErrorName(cudaError_t error) {
  corvane::cudart::detail::countCall();
  const ErrorText* entry = find(error);
  return entry != nullptr ? entry->name : kUnrecognised;
}

}  // extern "C"
#pragma GCC visibility pop

namespace corvane::cudart {

std::vector<cudaError_t> knownErrorCodes() {
  std::vector<cudaError_t> codes;
  for (const ErrorText& entry : kTexts) {
    codes.push_back(entry.code);
  }
  return codes;
}

void overrideErrorText(cudaError_t code, const std::string& text) {
  detail::Runtime& rt = detail::runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // A later override for the same code replaces the earlier one.
  rt.errorTexts[code] = text;
}

void withholdErrorText(cudaError_t code) {
  detail::Runtime& rt = detail::runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // Checked before the overrides in cudaGetErrorString, so a withheld code gives null even if it
  // also has an override.
  rt.withheldTexts[code] = true;
}

}  // namespace corvane::cudart
