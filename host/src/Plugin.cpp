/*
 * Loads an effect's shared library, resolves its EffectMain entry point and forwards host commands
 * to it. A Plugin owns one library handle from construction until destruction or until a move
 * hands it on. The moved-from object keeps a null handle and entry, so its destructor unloads
 * nothing. Construction either yields a usable entry point or throws with the loader's reason,
 * leaving nothing loaded.
 */
#include "corvane/host/Plugin.h"

#include <stdexcept>
#include <utility>

#include "LibraryLoader.h"
#if defined(CORVANE_HOST_METAL)
#include "corvane/objc/Runtime.h"
#endif

namespace corvane::host {

Plugin::Plugin(const std::string& path) : path_(path) {
  std::string reason;
  handle_ = detail::loadLibrary(path, reason);
  if (handle_ == nullptr) {
    throw std::runtime_error("cannot load plug-in \"" + path + "\": " + reason);
  }
  const detail::LibraryFunction function = detail::findFunction(handle_, "EffectMain", reason);
  if (function == nullptr) {
    // A constructor that throws gets no destructor call, so the library is unloaded here;
    // otherwise a plug-in without EffectMain would stay loaded.
    detail::unloadLibrary(handle_);
    handle_ = nullptr;
    throw std::runtime_error("plug-in \"" + path + "\" has no entry point EffectMain: " + reason);
  }
  entry_ = reinterpret_cast<EffectMainFunc>(function);
}

Plugin::Plugin(Plugin&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, nullptr)),
      entry_(std::exchange(other.entry_, nullptr)) {}

Plugin& Plugin::operator=(Plugin&& other) noexcept {
  if (this != &other) {
    // The library already held is unloaded first, since after the move nothing would own it. The
    // self-move check keeps a plug-in from unloading its own library.
    if (handle_ != nullptr) {
      detail::unloadLibrary(handle_);
    }
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Plugin::~Plugin() {
  if (handle_ != nullptr) {
    detail::unloadLibrary(handle_);
  }
}

PF_Err Plugin::call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output, void* extra) const {
#if defined(CORVANE_HOST_METAL)
  // As on macOS, every command runs inside an autorelease pool of the host, drained when the
  // command returns: objects the effect got without a reference during the command go then.
  const objc::AutoreleasePool pool;
#endif
  return entry_(cmd, in_data, out_data, params, output, extra);
}

}  // namespace corvane::host
