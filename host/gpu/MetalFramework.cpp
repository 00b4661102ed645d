#include "corvane/host/MetalFramework.h"

#include <cstring>
#include <stdexcept>

#include "corvane/metal/Control.h"
#include "corvane/metal/Metal.h"
#include "corvane/objc/Runtime.h"

namespace corvane::host {

namespace {

// objc_msgSend as a function of the method's type.
template <typename Method>
Method* messenger() {
  return reinterpret_cast<Method*>(objc_msgSend);
}

id send(id receiver, const char* selector) {
  return messenger<id(id, SEL)>()(receiver, sel_registerName(selector));
}

void sendVoid(id receiver, const char* selector) {
  messenger<void(id, SEL)>()(receiver, sel_registerName(selector));
}

void* contents(void* buffer) {
  return messenger<void*(id, SEL)>()(static_cast<id>(buffer), sel_registerName("contents"));
}

NSUInteger length(void* buffer) {
  return messenger<NSUInteger(id, SEL)>()(static_cast<id>(buffer), sel_registerName("length"));
}

void checkRange(void* buffer, std::size_t size) {
  if (size > length(buffer)) {
    throw std::runtime_error("Metal: copy of " + std::to_string(size) +
                             " bytes beyond the buffer's length");
  }
}

}  // namespace

MetalFramework::MetalFramework() : MetalFramework(Options{}) {}

MetalFramework::MetalFramework(const Options& options) {
  device_ = MTLCreateSystemDefaultDevice();
  if (device_ == nullptr) {
    throw std::runtime_error("Metal: MTLCreateSystemDefaultDevice gave no device");
  }
  if (options.commandQueue) {
    queue_ = send(device_, "newCommandQueue");
    if (queue_ == nullptr) {
      objc_release(device_);
      throw std::runtime_error("Metal: newCommandQueue gave no queue");
    }
  }
}

MetalFramework::~MetalFramework() {
  objc_release(queue_);
  objc_release(device_);
}

std::string MetalFramework::deviceName() const {
  const objc::AutoreleasePool pool;
  const id name = send(device_, "name");
  return messenger<const char*(id, SEL)>()(name, sel_registerName("UTF8String"));
}

PF_GPUDeviceInfo MetalFramework::deviceObjects() const {
  PF_GPUDeviceInfo info = {};
  info.devicePV = device_;
  info.command_queuePV = queue_;
  return info;
}

void* MetalFramework::allocate(std::size_t bytes, const void* initial) {
  const id buffer = messenger<id(id, SEL, NSUInteger, NSUInteger)>()(
      device_, sel_registerName("newBufferWithLength:options:"), bytes,
      MTLResourceStorageModeShared);
  if (buffer == nullptr) {
    throw std::runtime_error("Metal: newBufferWithLength:options: gave no buffer for " +
                             std::to_string(bytes) + " bytes");
  }
  std::memcpy(contents(buffer), initial, bytes);
  return buffer;
}

void MetalFramework::release(void* memory) { objc_release(static_cast<id>(memory)); }

void MetalFramework::upload(void* memory, const void* bytes, std::size_t size) {
  checkRange(memory, size);
  waitForQueues();
  std::memcpy(contents(memory), bytes, size);
}

void MetalFramework::download(void* memory, void* bytes, std::size_t size) {
  checkRange(memory, size);
  waitForQueues();
  std::memcpy(bytes, contents(memory), size);
}

void MetalFramework::waitForQueues() const {
  if (queue_ != nullptr) {
    // The queue runs its command buffers in order: once this one has completed, so has every
    // one committed before it.
    const objc::AutoreleasePool pool;
    const id buffer = send(queue_, "commandBuffer");
    if (buffer == nullptr) {
      throw std::runtime_error("Metal: commandBuffer gave no command buffer");
    }
    sendVoid(buffer, "commit");
    sendVoid(buffer, "waitUntilCompleted");
  }
  metal::waitForAllQueues();
}

}  // namespace corvane::host
