// The Metal stand-in's objects, their classes and the controls they obey.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Foundation.h"
#include "KernelBuilds.h"
#include "corvane/metal/Control.h"

namespace corvane::metal {

struct Device : objc::Object {
  std::atomic<NSUInteger> threadExecutionWidth{32};
  std::atomic<NSUInteger> maxTotalThreadsPerThreadgroup{1024};
};

struct Buffer : objc::Object {
  explicit Buffer(NSUInteger n) : bytes(new unsigned char[n]()), length(n) {}
  std::unique_ptr<unsigned char[]> bytes;
  NSUInteger length;
};

struct Library : objc::Object {
  explicit Library(const KernelText* t) : text(t) {}
  const KernelText* text;
};

struct Function : objc::Object {
  explicit Function(const KernelFunction* k) : kernel(k) {}
  const KernelFunction* kernel;
};

struct Pipeline : objc::Object {
  Pipeline(const KernelFunction* k, NSUInteger width, NSUInteger maxThreads)
      : kernel(k), threadExecutionWidth(width), maxTotalThreadsPerThreadgroup(maxThreads) {}
  const KernelFunction* kernel;
  NSUInteger threadExecutionWidth;
  NSUInteger maxTotalThreadsPerThreadgroup;
};

// What an encoder binds at one index.
struct Binding {
  Ref buffer;
  NSUInteger offset = 0;
  bool hasBytes = false;
  std::vector<unsigned char> bytes;
};
using Bindings = std::array<Binding, kMaxBindings>;

// One dispatchThreads:threadsPerThreadgroup: with the state it was encoded with.
struct Dispatch {
  Ref pipeline;
  Bindings bindings;
  MTLSize threadsPerGrid;
  MTLSize threadsPerThreadgroup;
};

struct CommandBuffer;

// A command queue: committed command buffers run in commit order on the queue's own thread.
struct Queue : objc::Object {
  Queue() = default;
  ~Queue();
  // Starts the worker thread; false when it cannot be started.
  bool start();
  // Takes one reference to `buffer` until it has run.
  void enqueue(CommandBuffer* buffer);
  // Returns once everything enqueued so far has run.
  void waitIdle();

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<CommandBuffer*> pending;
  bool running = false;
  bool stopping = false;
  std::thread worker;

 private:
  void work();
};

struct CommandBuffer : objc::Object {
  explicit CommandBuffer(Queue* q) : queue(q) {}
  Queue* queue;  // not retained: a queue outlives the command buffers committed to it
  std::vector<Dispatch> dispatches;  // holding what they bind until they have run
  bool encoding = false;             // an encoder is open

  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<NSUInteger> status{MTLCommandBufferStatusNotEnqueued};
  Ref error;  // set before the status turns to error
};

struct ComputeEncoder : objc::Object {
  explicit ComputeEncoder(CommandBuffer* buffer) : commandBuffer(buffer) {}
  ~ComputeEncoder();
  Ref commandBuffer;
  Ref pipeline;
  Bindings bindings;
  bool ended = false;
};

Class deviceClass();
Class queueClass();
Class bufferClass();
Class libraryClass();
Class functionClass();
Class pipelineClass();
Class commandBufferClass();
Class encoderClass();

// The state of the test controls (Control.h).
struct Controls {
  std::atomic<bool> makerFails[6] = {};
  std::atomic<bool> commitFails{false};

  std::mutex holdMutex;
  std::condition_variable holdChanged;
  bool held = false;

  std::mutex queuesMutex;
  std::set<Queue*> queues;  // live queues

  std::atomic<bool> recording{false};
  std::mutex recordsMutex;
  std::vector<DispatchRecord> records;
};
Controls& controls();
bool makerFails(Maker maker);

}  // namespace corvane::metal
