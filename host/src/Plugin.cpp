#include "corvane/host/Plugin.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

#include "corvane/objc/Runtime.h"

namespace corvane::host {

namespace {

std::string loaderError() {
  const char* reason = dlerror();
  return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load plug-in \"" + path + "\": " + loaderError());
  }
  dlerror();
  void* symbol = dlsym(handle_, "EffectMain");
  if (symbol == nullptr) {
    const std::string reason = loaderError();
    dlclose(handle_);
    handle_ = nullptr;
    throw std::runtime_error("plug-in \"" + path + "\" has no entry point EffectMain: " + reason);
  }
  entry_ = reinterpret_cast<EffectMainFunc>(symbol);
}

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Plugin::~Plugin() {
  if (handle_ != nullptr) {
    dlclose(handle_);
  }
}

PF_Err Plugin::call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output, void* extra) const {
  // As on macOS, every command runs inside an autorelease pool of the host, drained when the
  // command returns: objects the effect got without a reference during the command go then.
  const objc::AutoreleasePool pool;
  return entry_(cmd, in_data, out_data, params, output, extra);
}

}  // namespace corvane::host
