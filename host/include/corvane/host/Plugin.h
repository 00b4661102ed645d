// A built plug-in, loaded the way the host loads it: the library (dlopen here, LoadLibrary on
// Windows), then EffectMain by name.
#pragma once

#include <string>

#include "aesdk/aesdk.h"

namespace corvane::host {

using EffectMainFunc = PF_Err (*)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_LayerDef* output, void* extra);

class Plugin {
 public:
  // Loads the library at `path` and finds EffectMain. Throws std::runtime_error naming the
  // path and the loader's reason when the library cannot be loaded or has no EffectMain.
  explicit Plugin(const std::string& path);
  Plugin(Plugin&& other) noexcept;
  Plugin& operator=(Plugin&& other) noexcept;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin();  // unloads the library

  const std::string& path() const { return path_; }
  EffectMainFunc entry() const { return entry_; }

  // Calls EffectMain with the records as given (no host bookkeeping; see Host::call), inside
  // an autorelease pool of the calling thread that is drained when it returns.
  PF_Err call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output, void* extra) const;

 private:
  std::string path_;
  void* handle_ = nullptr;
  EffectMainFunc entry_ = nullptr;
};

}  // namespace corvane::host
