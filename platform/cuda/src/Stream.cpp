/*
 * Runs each stream's work on one worker thread of its own. The worker pops an item under the
 * mutex, runs it with the mutex released, then counts it in finished_ and wakes the waiters.
 * synchronize and wait take a snapshot of queued_ and block until finished_ reaches it, so items
 * queued after the call are not waited for.
 */
#include "Stream.h"

#include <utility>

namespace corvane::cudart::detail {

// worker_ is declared last, so the thread starts only after every other member is initialised.
Stream::Stream(int device) : device_(device), worker_([this] { run(); }) {}

Stream::~Stream() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void Stream::enqueue(Work work) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
    ++queued_;
  }
  changed_.notify_all();
}

cudaError_t Stream::synchronize() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = queued_;
  changed_.wait(lock, [&] { return finished_ >= target; });
  if (error_ != cudaSuccess && errorItem_ <= target) {
    const cudaError_t error = error_;
    error_ = cudaSuccess;
    errorItem_ = 0;
    return error;
  }
  return cudaSuccess;
}

void Stream::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t target = queued_;
  changed_.wait(lock, [&] { return finished_ >= target; });
}

void Stream::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The worker returns only when it is stopping and the queue is empty, so the destructor's join
    // runs every queued item first.
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      return;  // stopping, and everything queued has run
    }
    Work work = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const cudaError_t result = work();
    lock.lock();
    ++finished_;
    if (result != cudaSuccess && error_ == cudaSuccess) {
      error_ = result;
      // Records only the first error. For example, if item 5 fails, a synchronize whose snapshot
      // was 4 leaves the error for a later synchronisation.
      errorItem_ = finished_;
    }
    changed_.notify_all();
  }
}

}  // namespace corvane::cudart::detail
