// The Metal stand-in's command path: queues with a worker thread each, command buffers,
// compute encoders that record their state and dispatches, and the running of a dispatch:
// the pipeline's kernel over the grid, threadgroup by threadgroup, partial threadgroups at the
// far edges, with each thread's position in the grid.
#include <algorithm>
#include <cstring>
#include <string>

#include "MetalObjects.h"

namespace corvane::metal {

namespace {

using objc::method;

constexpr char kCommandBufferErrorDomain[] = "MTLCommandBufferErrorDomain";
constexpr NSInteger kCommandBufferErrorInternal = 1;
// setBytes aborts for any length above this.
constexpr NSUInteger kMaxSetBytesLength = 4096;

CommandBuffer* asCommandBuffer(id object) {
  return &receiver<CommandBuffer>(object, commandBufferClass(), "MTLCommandBuffer");
}

// Every encoder message goes through here, so any message after endEncoding aborts instead of
// changing state.
ComputeEncoder* openEncoder(id object) {
  auto* encoder = &receiver<ComputeEncoder>(object, encoderClass(), "MTLComputeCommandEncoder");
  if (encoder->ended) {
    misuse("message to a compute command encoder after endEncoding");
  }
  return encoder;
}

Binding& bindingAt(ComputeEncoder* encoder, NSUInteger index) {
  // Valid indices are 0 to 30; index 31 or more aborts.
  if (index >= kMaxBindings) {
    misuse("buffer index " + std::to_string(index) + " out of range");
  }
  return encoder->bindings[index];
}

// ---- running ----------------------------------------------------------------------------------

NSUInteger groupsAlong(NSUInteger threads, NSUInteger perGroup) {
  // Rounds up: 100 threads in groups of 32 gives 3 full groups plus 1 partial, so 4. perGroup is
  // never zero here because runDispatch rejects zero dimensions first.
  return threads / perGroup + (threads % perGroup != 0 ? 1 : 0);
}

// The record of a dispatch (without its counts).
DispatchRecord describe(const CommandBuffer& buffer, const Dispatch& dispatch) {
  DispatchRecord record;
  // The record keeps plain pointers and takes no references.
  record.commandBuffer = &buffer;
  record.queue = buffer.queue;
  record.pipeline = dispatch.pipeline.get();
  record.threadsPerGrid = dispatch.threadsPerGrid;
  record.threadsPerThreadgroup = dispatch.threadsPerThreadgroup;
  for (NSUInteger i = 0; i < kMaxBindings; ++i) {
    const Binding& b = dispatch.bindings[i];
    // Only indices that a dispatch actually bound appear in the record.
    if (b.buffer || b.hasBytes) {
      DispatchRecord::Binding entry;
      entry.index = i;
      entry.buffer = b.buffer.get();
      entry.offset = b.offset;
      entry.bytes = b.bytes;
      record.bindings.push_back(std::move(entry));
    }
  }
  return record;
}

// Runs one dispatch; empty when it ran, else what kept it from running.
std::string runDispatch(const CommandBuffer& buffer, const Dispatch& dispatch) {
  const auto* pipeline = static_cast<const Pipeline*>(dispatch.pipeline.get());
  // A dispatch encoded without setComputePipelineState fails the whole command buffer here rather
  // than aborting.
  if (pipeline == nullptr) {
    return "dispatch without a compute pipeline state";
  }
  const MTLSize grid = dispatch.threadsPerGrid;
  const MTLSize group = dispatch.threadsPerThreadgroup;
  // Checked before groupsAlong, which divides by these sizes.
  if (group.width == 0 || group.height == 0 || group.depth == 0) {
    return "threadgroup size with a zero dimension";
  }

  KernelArguments arguments;
  for (NSUInteger i = 0; i < kMaxBindings; ++i) {
    const Binding& b = dispatch.bindings[i];
    if (b.buffer) {
      const auto* memory = static_cast<const Buffer*>(b.buffer.get());
      // An offset equal to the length is allowed and binds zero bytes.
      if (b.offset > memory->length) {
        return "buffer offset beyond the buffer's length";
      }
      // Points into the buffer's own memory, so whatever the kernel writes lands in the buffer.
      arguments.bindings[i] = {memory->bytes.get() + b.offset, memory->length - b.offset};
    } else if (b.hasBytes) {
      // The kernel gets a writable pointer to the dispatch's private copy of the setBytes data,
      // never to the caller's memory.
      arguments.bindings[i] = {const_cast<unsigned char*>(b.bytes.data()), b.bytes.size()};
    }
  }
  // Arguments are checked before any thread runs, so a failed check leaves every buffer untouched.
  if (const char* problem = pipeline->kernel->checkArguments(arguments)) {
    return problem;
  }

  DispatchRecord record = describe(buffer, dispatch);
  // For a 1920x1080x1 grid in 16x16x1 groups: 120 x 68 x 1 threadgroups, since 1080 / 16 = 67.5
  // rounds up to 68.
  record.threadgroups = {groupsAlong(grid.width, group.width),
                         groupsAlong(grid.height, group.height),
                         groupsAlong(grid.depth, group.depth)};
  // Threadgroups and their threads run one after another on the queue's worker thread, x fastest,
  // then y, then z.
  for (NSUInteger gz = 0; gz < record.threadgroups.depth; ++gz) {
    for (NSUInteger gy = 0; gy < record.threadgroups.height; ++gy) {
      for (NSUInteger gx = 0; gx < record.threadgroups.width; ++gx) {
        // A threadgroup at a far edge covers only what is left of the grid.
        const MTLSize size = {std::min(group.width, grid.width - gx * group.width),
                              std::min(group.height, grid.height - gy * group.height),
                              std::min(group.depth, grid.depth - gz * group.depth)};
        for (NSUInteger z = 0; z < size.depth; ++z) {
          for (NSUInteger y = 0; y < size.height; ++y) {
            for (NSUInteger x = 0; x < size.width; ++x) {
              pipeline->kernel->run(
                  arguments, ThreadPosition{static_cast<std::uint32_t>(gx * group.width + x),
                                            static_cast<std::uint32_t>(gy * group.height + y),
                                            static_cast<std::uint32_t>(gz * group.depth + z)});
            }
          }
        }
        // In the 1920x1080 example the last row of groups starts at y = 1072, so its groups are
        // 16x8 and threadsRun totals exactly 1920 * 1080.
        record.threadsRun += size.width * size.height * size.depth;
        record.lastThreadgroup = size;
      }
    }
  }

  Controls& c = controls();
  // Recording is checked only after the dispatch has run; nothing is kept while it is off.
  if (c.recording.load()) {
    const std::lock_guard<std::mutex> lock(c.recordsMutex);
    c.records.push_back(std::move(record));
  }
  return std::string();
}

// Marks `buffer` completed, or failed with `problem`, and wakes its waiters.
void finish(CommandBuffer& buffer, const std::string& problem) {
  // Status and error change under the buffer's mutex, the same one waitUntilCompleted and
  // commandBufferError lock.
  const std::lock_guard<std::mutex> lock(buffer.mutex);
  if (problem.empty()) {
    buffer.status = MTLCommandBufferStatusCompleted;
  } else {
    // adopt, because newError already returns one reference.
    buffer.error =
        Ref::adopt(newError(kCommandBufferErrorDomain, kCommandBufferErrorInternal, problem));
    buffer.status = MTLCommandBufferStatusError;
  }
  buffer.finished.notify_all();
}

void waitWhileHeld() {
  Controls& c = controls();
  std::unique_lock<std::mutex> lock(c.holdMutex);
  // The worker blocks here while holdQueues(true) is in effect, before the buffer becomes
  // Scheduled.
  c.holdChanged.wait(lock, [&] { return !c.held; });
}

// ---- messages ---------------------------------------------------------------------------------

id queueCommandBuffer(id self, SEL /*cmd*/) {
  auto* queue = &receiver<Queue>(self, queueClass(), "MTLCommandQueue");
  if (makerFails(Maker::kCommandBuffer)) {
    return nullptr;
  }
  return objc::handOut(objc::make<CommandBuffer>(commandBufferClass(), queue));
}

id computeCommandEncoder(id self, SEL /*cmd*/) {
  CommandBuffer* buffer = asCommandBuffer(self);
  // A command buffer can have only one open encoder at a time.
  if (buffer->encoding) {
    misuse("computeCommandEncoder while another encoder is open");
  }
  if (buffer->status != MTLCommandBufferStatusNotEnqueued) {
    misuse("computeCommandEncoder on a committed command buffer");
  }
  if (makerFails(Maker::kCommandEncoder)) {
    return nullptr;
  }
  ComputeEncoder* encoder = objc::make<ComputeEncoder>(encoderClass(), buffer);
  // encoding is set only when an encoder was really made, so a failed make leaves the buffer free
  // for another try or a commit.
  if (encoder != nullptr) {
    buffer->encoding = true;
  }
  return objc::handOut(encoder);
}

void commit(id self, SEL /*cmd*/) {
  CommandBuffer* buffer = asCommandBuffer(self);
  if (buffer->encoding) {
    misuse("commit while an encoder is open");
  }
  if (buffer->status != MTLCommandBufferStatusNotEnqueued) {
    misuse("commit of a command buffer committed before");
  }
  // The buffer fails without ever being enqueued: its dispatches are dropped first, which gives
  // back every reference they hold, and its status goes straight from NotEnqueued to Error.
  if (controls().commitFails.load()) {
    buffer->dispatches.clear();
    finish(*buffer, "command buffer failed at commit (test control)");
    return;
  }
  buffer->status = MTLCommandBufferStatusCommitted;
  // enqueue takes its own reference, so the buffer stays alive until the worker has finished it.
  buffer->queue->enqueue(buffer);
}

void waitUntilCompleted(id self, SEL /*cmd*/) {
  CommandBuffer* buffer = asCommandBuffer(self);
  if (buffer->status == MTLCommandBufferStatusNotEnqueued) {
    misuse("waitUntilCompleted on a command buffer that was not committed");
  }
  std::unique_lock<std::mutex> lock(buffer->mutex);
  // Returns at once when the buffer has already finished; the predicate also guards against
  // spurious wakeups.
  buffer->finished.wait(lock, [&] {
    const NSUInteger s = buffer->status;
    return s == MTLCommandBufferStatusCompleted || s == MTLCommandBufferStatusError;
  });
}

NSUInteger commandBufferStatus(id self, SEL /*cmd*/) { return asCommandBuffer(self)->status; }

id commandBufferError(id self, SEL /*cmd*/) {
  CommandBuffer* buffer = asCommandBuffer(self);
  const std::lock_guard<std::mutex> lock(buffer->mutex);
  // Returned without a reference: the buffer keeps the error alive.
  return buffer->error.get();
}

void setComputePipelineState(id self, SEL /*cmd*/, id pipeline) {
  ComputeEncoder* encoder = openEncoder(self);
  // Called only for its class check; a nil pipeline passes and later fails the dispatch.
  objectOf<Pipeline>(pipeline, pipelineClass(), "MTLComputePipelineState");
  encoder->pipeline = Ref(pipeline);
}

void setBuffer(id self, SEL /*cmd*/, id buffer, NSUInteger offset, NSUInteger index) {
  Binding& binding = bindingAt(openEncoder(self), index);
  objectOf<Buffer>(buffer, bufferClass(), "MTLBuffer");
  // Replaces whatever was bound at this index before, buffer or bytes.
  binding = Binding{Ref(buffer), offset, false, {}};
}

void setBytes(id self, SEL /*cmd*/, const void* bytes, NSUInteger length, NSUInteger index) {
  Binding& binding = bindingAt(openEncoder(self), index);
  if (length > kMaxSetBytesLength) {
    misuse("setBytes:length:atIndex: with more than 4096 bytes");
  }
  const auto* first = static_cast<const unsigned char*>(bytes);
  // The bytes are copied now, so the caller may reuse its memory right after the call.
  binding = Binding{Ref(), 0, true, std::vector<unsigned char>(first, first + length)};
}

void dispatchThreads(id self, SEL /*cmd*/, MTLSize threadsPerGrid, MTLSize threadsPerThreadgroup) {
  ComputeEncoder* encoder = openEncoder(self);
  auto* buffer = static_cast<CommandBuffer*>(encoder->commandBuffer.get());
  // The dispatch copies the pipeline reference and all bindings, so later set calls leave earlier
  // dispatches unchanged and the bound objects live until the dispatch has run.
  buffer->dispatches.push_back(
      Dispatch{encoder->pipeline, encoder->bindings, threadsPerGrid, threadsPerThreadgroup});
}

void endEncoding(id self, SEL /*cmd*/) {
  ComputeEncoder* encoder = openEncoder(self);
  encoder->ended = true;
  // Gives back the references the encoder held; the encoded dispatches keep their own.
  encoder->pipeline = Ref();
  encoder->bindings = Bindings();
  // Lets the command buffer open another encoder or be committed.
  static_cast<CommandBuffer*>(encoder->commandBuffer.get())->encoding = false;
}

}  // namespace

// ---- queue ------------------------------------------------------------------------------------

bool Queue::start() {
  // A thread that cannot be started makes start() return false, and the queue is then never
  // registered.
  try {
    worker = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    return false;
  }
  Controls& c = controls();
  const std::lock_guard<std::mutex> lock(c.queuesMutex);
  c.queues.insert(this);
  return true;
}

Queue::~Queue() {
  {
    Controls& c = controls();
    const std::lock_guard<std::mutex> lock(c.queuesMutex);
    // Unregistered before the join, so waitForAllQueues no longer reaches a queue that is being
    // destroyed.
    c.queues.erase(this);
  }
  if (worker.joinable()) {
    // A thread cannot join itself, so giving back the last reference on the worker aborts.
    if (worker.get_id() == std::this_thread::get_id()) {
      misuse("a command queue's last reference given back on its own thread");
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Set under the queue's mutex so that the worker's wait predicate sees it.
      stopping = true;
    }
    changed.notify_all();
    worker.join();
  }
}

void Queue::enqueue(CommandBuffer* buffer) {
  objc_retain(buffer);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    pending.push_back(buffer);
  }
  changed.notify_all();
}

void Queue::waitIdle() {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return pending.empty() && !running; });
}

void Queue::work() {
  for (;;) {
    CommandBuffer* buffer = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return stopping || !pending.empty(); });
      // On stopping the worker first drains every pending buffer, and returns only when none is
      // left.
      if (pending.empty()) {
        return;
      }
      buffer = pending.front();
      pending.pop_front();
      // Set in the same lock as the pop, so waitIdle never sees an empty queue while a buffer is
      // still in flight.
      running = true;
    }
    waitWhileHeld();
    buffer->status = MTLCommandBufferStatusScheduled;
    std::string problem;
    // Stops at the first dispatch that fails; the ones after it never run.
    for (const Dispatch& dispatch : buffer->dispatches) {
      problem = runDispatch(*buffer, dispatch);
      if (!problem.empty()) {
        break;
      }
    }
    buffer->dispatches.clear();  // what they bound is given back once the work has run
    finish(*buffer, problem);
    // Gives back the reference that enqueue took; this may free the buffer.
    objc_release(buffer);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      running = false;
    }
    changed.notify_all();
  }
}

ComputeEncoder::~ComputeEncoder() {
  if (!ended) {
    misuse("compute command encoder freed without endEncoding");
  }
}

Class queueClass() {
  static const Class cls = objc::defineClassOf<Queue>(
      "MTLCommandQueue", objectClass(), {{"commandBuffer", method(queueCommandBuffer)}});
  return cls;
}

Class commandBufferClass() {
  static const Class cls =
      objc::defineClassOf<CommandBuffer>("MTLCommandBuffer", objectClass(),
                                         {{"computeCommandEncoder", method(computeCommandEncoder)},
                                          {"commit", method(commit)},
                                          {"waitUntilCompleted", method(waitUntilCompleted)},
                                          {"status", method(commandBufferStatus)},
                                          {"error", method(commandBufferError)}});
  return cls;
}

Class encoderClass() {
  static const Class cls = objc::defineClassOf<ComputeEncoder>(
      "MTLComputeCommandEncoder", objectClass(),
      {{"setComputePipelineState:", method(setComputePipelineState)},
       {"setBuffer:offset:atIndex:", method(setBuffer)},
       {"setBytes:length:atIndex:", method(setBytes)},
       {"dispatchThreads:threadsPerThreadgroup:", method(dispatchThreads)},
       {"endEncoding", method(endEncoding)}});
  return cls;
}

// ---- controls ---------------------------------------------------------------------------------

void holdQueues(bool held) {
  Controls& c = controls();
  {
    const std::lock_guard<std::mutex> lock(c.holdMutex);
    c.held = held;
  }
  c.holdChanged.notify_all();
}

void waitForAllQueues() {
  Controls& c = controls();
  // The registry lock is held across every wait, so no queue can be destroyed and unregistered
  // meanwhile.
  const std::lock_guard<std::mutex> lock(c.queuesMutex);
  for (Queue* queue : c.queues) {
    queue->waitIdle();
  }
}

void setDispatchRecording(bool on) { controls().recording = on; }

void clearDispatchRecords() {
  Controls& c = controls();
  const std::lock_guard<std::mutex> lock(c.recordsMutex);
  c.records.clear();
}

std::vector<DispatchRecord> dispatchRecords() {
  Controls& c = controls();
  const std::lock_guard<std::mutex> lock(c.recordsMutex);
  // Returns a copy, so the caller can read it while dispatches go on being recorded.
  return c.records;
}

namespace {

// Registers every class when the library is loaded, as a framework does.
const bool kClassesRegistered = [] {
  // Each accessor defines its class on first use; calling them here defines every class at load
  // time instead.
  stringClass();
  errorClass();
  deviceClass();
  queueClass();
  bufferClass();
  libraryClass();
  functionClass();
  pipelineClass();
  commandBufferClass();
  encoderClass();
  return true;
}();

}  // namespace

}  // namespace corvane::metal
