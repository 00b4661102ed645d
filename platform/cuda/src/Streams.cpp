// Streams made by the caller; the null stream is each device's own.
#include <memory>

#include "Runtime.h"

using corvane::cudart::FaultSite;
using corvane::cudart::detail::lockedFault;
using corvane::cudart::detail::lockedStream;
using corvane::cudart::detail::report;
using corvane::cudart::detail::Runtime;
using corvane::cudart::detail::runtime;
using corvane::cudart::detail::Stream;
using corvane::cudart::detail::thisThread;

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int /*flags*/) {
  corvane::cudart::detail::countCall();
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.tornDown) {
    return report(cudaErrorCudartUnloading);
  }
  if (stream == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  const cudaError_t fault = lockedFault(rt, FaultSite::kStreamCreate);
  if (fault != cudaSuccess) {
    return report(fault);
  }
  // The new stream belongs to the calling thread's current device, and the flags are ignored.
  auto made = std::make_shared<Stream>(thisThread().device);
  *stream = reinterpret_cast<cudaStream_t>(made.get());
  rt.streams.emplace(made.get(), std::move(made));
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  corvane::cudart::detail::countCall();
  // This path counts two calls, one here and one in cudaStreamCreateWithFlags.
  return cudaStreamCreateWithFlags(stream, cudaStreamDefault);
}

// Work already queued still runs; the stream is gone once it has.
cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  corvane::cudart::detail::countCall();
  std::shared_ptr<Stream> gone;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.tornDown) {
      return report(cudaErrorCudartUnloading);
    }
    const auto found = rt.streams.find(reinterpret_cast<const Stream*>(stream));
    if (found == rt.streams.end()) {
      return report(cudaErrorInvalidResourceHandle);
    }
    // Moved out so the stream is destroyed after the runtime lock is released, because its
    // destructor runs the queued work and joins the worker. A concurrent synchronisation that
    // still holds the stream delays this.
    gone = std::move(found->second);
    rt.streams.erase(found);
  }
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  corvane::cudart::detail::countCall();
  std::shared_ptr<Stream> target;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    if (rt.tornDown) {
      return report(cudaErrorCudartUnloading);
    }
    target = lockedStream(rt, stream);
  }
  if (target == nullptr) {
    return report(cudaErrorInvalidResourceHandle);
  }
  // A null handle synchronises only the current device's null stream, not the device's other
  // streams. An execution error of queued work becomes the thread's last error.
  return report(target->synchronize());
}

}  // extern "C"
#pragma GCC visibility pop
