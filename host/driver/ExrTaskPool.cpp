#include "ExrTaskPool.h"

#include <IlmThreadPool.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "RunLimits.h"

namespace corvane::driver {
namespace {

namespace ilm = ILMTHREAD_NAMESPACE;

class TaskPool final : public ilm::ThreadPoolProvider {
 public:
  explicit TaskPool(int threads) { setNumThreads(threads); }
  ~TaskPool() override { finish(); }

  int numThreads() const override { return count_.load(); }

  void setNumThreads(int count) override {
    finish();
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] { run(); });
    }
    count_ = count;
  }

  void addTask(ilm::Task* task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(task);
    }
    wake_.notify_one();
  }

  // Runs the tasks still queued, then ends every thread.
  void finish() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    threads_.clear();
    count_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
  }

 private:
  void run() {
    for (;;) {
      ilm::Task* task = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) {
          return;
        }
        task = tasks_.front();
        tasks_.pop_front();
      }
      // As the library's pool does: the task is deleted (which releases its line buffer)
      // before its group hears that it finished.
      ilm::TaskGroup* group = task->group();
      task->execute();
      delete task;
      if (group != nullptr) {
        std::lock_guard<std::mutex> lock(finished_);
        group->finishOneTask();
      }
    }
  }

  std::mutex mutex_;  // guards tasks_ and stopping_
  std::condition_variable wake_;
  std::deque<ilm::Task*> tasks_;
  bool stopping_ = false;
  std::mutex finished_;  // orders the reports of finished tasks
  std::vector<std::thread> threads_;
  std::atomic<int> count_{0};
};

}  // namespace

int exrTaskPoolThreads() { return static_cast<int>(availableProcessors()); }

int useExrTaskPool() {
  static const int threads = [] {
    const int n = exrTaskPoolThreads();
    // The library takes the pool and deletes it at exit.
    ilm::ThreadPool::globalThreadPool().setThreadProvider(new TaskPool(n));
    return n;
  }();
  return threads;
}

}  // namespace corvane::driver
