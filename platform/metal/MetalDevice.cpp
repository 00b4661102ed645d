// The Metal stand-in's device and what it makes at set-up time: buffers, libraries compiled
// from source, functions and compute pipeline states. Also the device-side test controls.
#include <string>

#include "MetalObjects.h"

namespace corvane::metal {

namespace {

using objc::method;

constexpr char kLibraryErrorDomain[] = "MTLLibraryErrorDomain";
constexpr NSInteger kLibraryErrorCompileFailure = 3;
constexpr char kPipelineErrorDomain[] = "CompilerError";
constexpr NSInteger kPipelineErrorInternal = 1;

Device& asDevice(id object) { return receiver<Device>(object, deviceClass(), "MTLDevice"); }

id deviceName(id /*self*/, SEL /*cmd*/) { return handOutString("Corvane Metal stand-in"); }

id newCommandQueue(id self, SEL /*cmd*/) {
  asDevice(self);
  if (makerFails(Maker::kCommandQueue)) {
    return nullptr;
  }
  Queue* queue = objc::make<Queue>(queueClass());
  if (queue != nullptr && !queue->start()) {
    objc_release(queue);
    return nullptr;
  }
  return queue;
}

id newBuffer(id self, SEL /*cmd*/, NSUInteger length, NSUInteger /*options*/) {
  asDevice(self);
  if (length == 0) {
    return nullptr;
  }
  return objc::make<Buffer>(bufferClass(), length);  // null when the memory is not there
}

id newLibrary(id self, SEL /*cmd*/, id source, id /*options*/, id* error) {
  asDevice(self);
  const std::string* text = stringText(source);
  const KernelText* kernels = text != nullptr ? kernelTextFor(text->c_str()) : nullptr;
  if (kernels == nullptr || makerFails(Maker::kLibrary)) {
    reportError(error, kLibraryErrorDomain, kLibraryErrorCompileFailure,
                kernels == nullptr ? "program source failed to compile"
                                   : "library creation failed (test control)");
    return nullptr;
  }
  return objc::make<Library>(libraryClass(), kernels);
}

id newFunction(id self, SEL /*cmd*/, id name) {
  const auto& library = receiver<Library>(self, libraryClass(), "MTLLibrary");
  const std::string* wanted = stringText(name);
  if (wanted == nullptr || makerFails(Maker::kFunction)) {
    return nullptr;
  }
  const KernelText& text = *library.text;
  for (std::size_t i = 0; i < text.functionCount; ++i) {
    if (*wanted == text.functions[i].name) {
      return objc::make<Function>(functionClass(), &text.functions[i]);
    }
  }
  return nullptr;
}

id functionName(id self, SEL /*cmd*/) {
  return handOutString(receiver<Function>(self, functionClass(), "MTLFunction").kernel->name);
}

id newPipeline(id self, SEL /*cmd*/, id function, id* error) {
  Device& device = asDevice(self);
  const auto* f = objectOf<Function>(function, functionClass(), "MTLFunction");
  if (f == nullptr || makerFails(Maker::kPipeline)) {
    reportError(error, kPipelineErrorDomain, kPipelineErrorInternal,
                f == nullptr ? "no function" : "pipeline creation failed (test control)");
    return nullptr;
  }
  return objc::make<Pipeline>(pipelineClass(), f->kernel, device.threadExecutionWidth.load(),
                              device.maxTotalThreadsPerThreadgroup.load());
}

NSUInteger pipelineWidth(id self, SEL /*cmd*/) {
  return receiver<Pipeline>(self, pipelineClass(), "MTLComputePipelineState").threadExecutionWidth;
}

NSUInteger pipelineMaxThreads(id self, SEL /*cmd*/) {
  return receiver<Pipeline>(self, pipelineClass(), "MTLComputePipelineState")
      .maxTotalThreadsPerThreadgroup;
}

void* bufferContents(id self, SEL /*cmd*/) {
  return receiver<Buffer>(self, bufferClass(), "MTLBuffer").bytes.get();
}

NSUInteger bufferLength(id self, SEL /*cmd*/) {
  return receiver<Buffer>(self, bufferClass(), "MTLBuffer").length;
}

}  // namespace

Class deviceClass() {
  static const Class cls = objc::defineClassOf<Device>(
      "MTLDevice", objectClass(),
      {{"name", method(deviceName)},
       {"newCommandQueue", method(newCommandQueue)},
       {"newBufferWithLength:options:", method(newBuffer)},
       {"newLibraryWithSource:options:error:", method(newLibrary)},
       {"newComputePipelineStateWithFunction:error:", method(newPipeline)}});
  return cls;
}

Class bufferClass() {
  static const Class cls = objc::defineClassOf<Buffer>(
      "MTLBuffer", objectClass(),
      {{"contents", method(bufferContents)}, {"length", method(bufferLength)}});
  return cls;
}

Class libraryClass() {
  static const Class cls = objc::defineClassOf<Library>(
      "MTLLibrary", objectClass(), {{"newFunctionWithName:", method(newFunction)}});
  return cls;
}

Class functionClass() {
  static const Class cls =
      objc::defineClassOf<Function>("MTLFunction", objectClass(), {{"name", method(functionName)}});
  return cls;
}

Class pipelineClass() {
  static const Class cls = objc::defineClassOf<Pipeline>(
      "MTLComputePipelineState", objectClass(),
      {{"threadExecutionWidth", method(pipelineWidth)},
       {"maxTotalThreadsPerThreadgroup", method(pipelineMaxThreads)}});
  return cls;
}

Controls& controls() {
  static Controls* const instance = new Controls;
  return *instance;
}

bool makerFails(Maker maker) { return controls().makerFails[static_cast<int>(maker)].load(); }

void setThreadLimits(id device, NSUInteger threadExecutionWidth,
                     NSUInteger maxTotalThreadsPerThreadgroup) {
  Device& d = asDevice(device);
  d.threadExecutionWidth = threadExecutionWidth;
  d.maxTotalThreadsPerThreadgroup = maxTotalThreadsPerThreadgroup;
}

void setMakerFails(Maker maker, bool fails) {
  controls().makerFails[static_cast<int>(maker)] = fails;
}

void setCommitFails(bool fails) { controls().commitFails = fails; }

void resetControls() {
  Controls& c = controls();
  for (auto& fails : c.makerFails) {
    fails = false;
  }
  c.commitFails = false;
  holdQueues(false);
}

}  // namespace corvane::metal

extern "C" id MTLCreateSystemDefaultDevice(void) {
  return corvane::objc::make<corvane::metal::Device>(corvane::metal::deviceClass());
}
