// What nvcc's generated code calls when a library loads and unloads: the fat binary through
// its wrapper record, then each kernel by its launch stub's address and device name; and the
// kernel lookup of the launch stub.
#include <cstring>
#include <memory>
#include <utility>

#include "Runtime.h"

using corvane::cudart::FatBinaryWrapper;
using corvane::cudart::kFatBinaryWrapperMagic;
using corvane::cudart::RegistrationCall;
using corvane::cudart::detail::Function;
using corvane::cudart::detail::Module;
using corvane::cudart::detail::report;
using corvane::cudart::detail::Runtime;
using corvane::cudart::detail::runtime;

namespace {

// The module behind a handle, or null. Expects the runtime locked.
Module* lockedModule(Runtime& rt, void** handle) {
  for (const auto& module : rt.modules) {
    if (reinterpret_cast<void**>(module.get()) == handle) {
      return module.get();
    }
  }
  return nullptr;
}

RegistrationCall call(RegistrationCall::Entry entry, void** handle) {
  RegistrationCall c;
  c.entry = entry;
  c.handle = handle;
  return c;
}

}  // namespace

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

void** __cudaRegisterFatBinary(void* fatCubin) {
  corvane::cudart::detail::countCall();
  auto module = std::make_unique<Module>();
  module->wrapper = fatCubin;
  RegistrationCall c =
      call(RegistrationCall::Entry::kRegisterFatBinary, reinterpret_cast<void**>(module.get()));
  c.wrapper = fatCubin;
  if (fatCubin != nullptr) {
    FatBinaryWrapper wrapper;
    std::memcpy(&wrapper, fatCubin, sizeof(wrapper));
    c.wrapperMagic = wrapper.magic;
    c.wrapperVersion = wrapper.version;
    c.fatBinary = wrapper.data;
    c.wrapperFurtherData = wrapper.filenames;
    if (wrapper.magic == kFatBinaryWrapperMagic && wrapper.data != nullptr) {
      // The fat binary gives its own size in its header.
      module->fatBinary = corvane::cudart::readFatBinary(wrapper.data, SIZE_MAX);
    }
  }
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.registrationCalls.push_back(std::move(c));
  rt.modules.push_back(std::move(module));
  return reinterpret_cast<void**>(rt.modules.back().get());
}

void __cudaRegisterFunction(void** fatCubinHandle, const char* hostFun, char* deviceFun,
                            const char* deviceName, int thread_limit, uint3* tid, uint3* bid,
                            dim3* bDim, dim3* gDim, int* wSize) {
  corvane::cudart::detail::countCall();
  RegistrationCall c = call(RegistrationCall::Entry::kRegisterFunction, fatCubinHandle);
  c.hostFunction = hostFun;
  c.deviceFunction = deviceFun != nullptr ? deviceFun : "";
  c.deviceName = deviceName != nullptr ? deviceName : "";
  c.threadLimit = thread_limit;
  c.trailing = {tid, bid, bDim, gDim, wSize};

  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (Module* module = lockedModule(rt, fatCubinHandle)) {
    auto function = std::make_unique<Function>();
    function->module = module;
    function->hostFunction = hostFun;
    function->name = c.deviceFunction;
    function->cpu = corvane::cudart::device::findCpuKernel(function->name.c_str());
    module->functions.push_back(std::move(function));
  }
  rt.registrationCalls.push_back(std::move(c));
}

void __cudaRegisterFatBinaryEnd(void** fatCubinHandle) {
  corvane::cudart::detail::countCall();
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (Module* module = lockedModule(rt, fatCubinHandle)) {
    module->complete = true;
  }
  rt.registrationCalls.push_back(
      call(RegistrationCall::Entry::kRegisterFatBinaryEnd, fatCubinHandle));
}

void __cudaUnregisterFatBinary(void** fatCubinHandle) {
  corvane::cudart::detail::countCall();
  std::unique_ptr<Module> gone;
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  for (auto it = rt.modules.begin(); it != rt.modules.end(); ++it) {
    if (reinterpret_cast<void**>(it->get()) == fatCubinHandle) {
      gone = std::move(*it);
      rt.modules.erase(it);
      break;
    }
  }
  rt.registrationCalls.push_back(call(RegistrationCall::Entry::kUnregister, fatCubinHandle));
}

// Managed variables only; there are none to initialise.
char __cudaInitModule(void** /*fatCubinHandle*/) {
  corvane::cudart::detail::countCall();
  return 1;
}

// The handle of the kernel whose launch stub is `hostFun`: its Function record.
cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* hostFun) {
  corvane::cudart::detail::countCall();
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.tornDown) {
    return report(cudaErrorCudartUnloading);
  }
  if (kernel == nullptr) {
    return report(cudaErrorInvalidValue);
  }
  for (const auto& module : rt.modules) {
    for (const auto& function : module->functions) {
      if (function->hostFunction == hostFun) {
        *kernel = reinterpret_cast<cudaKernel_t>(function.get());
        return cudaSuccess;
      }
    }
  }
  return report(cudaErrorInvalidDeviceFunction);
}

}  // extern "C"
#pragma GCC visibility pop
