// A stream of the stand-in: work items run one after another, in the order they were queued,
// on a worker thread of the stream's own.
#pragma once

#include <cuda_runtime_api.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane::cudart::detail {

class Stream {
 public:
  // A work item returns cudaSuccess or the error of its execution.
  using Work = std::function<cudaError_t()>;

  explicit Stream(int device);
  ~Stream();  // runs what is queued, then stops the worker
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  int device() const { return device_; }

  void enqueue(Work work);
  // Waits until every item queued before the call has run. Returns the first execution error
  // of those items not yet returned by an earlier synchronisation (then it is returned only
  // once), or cudaSuccess.
  cudaError_t synchronize();
  // Waits the same way but leaves execution errors to the stream's synchronisation.
  void wait();

 private:
  void run();

  const int device_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Work> queue_;
  std::uint64_t queued_ = 0;    // items queued so far
  std::uint64_t finished_ = 0;  // items run so far
  // The first unreported execution error and the item it came from (1-based).
  cudaError_t error_ = cudaSuccess;
  std::uint64_t errorItem_ = 0;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace corvane::cudart::detail
