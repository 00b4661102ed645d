// The inner state of a Host, shared by the host's sources (never by its users).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ParamStore.h"
#include "corvane/host/Host.h"

namespace corvane::host::detail {

// What the effect reference points to.
struct EffectRefTag {
  std::uint64_t magic = 0;
  Host* host = nullptr;
};

// What the check-out callbacks answer during one command.
struct FrameIO {
  LayerCheckoutAnswer layerCheckout;
  PF_EffectWorld* layerPixels = nullptr;
  PF_EffectWorld* output = nullptr;
};

// One command in flight on a thread; callbacks of the same host answer from it.
struct CommandContext {
  Host* host = nullptr;
  FrameIO io;
};

struct SuiteKey {
  std::string name;
  int32_t version = 0;
  bool operator<(const SuiteKey& o) const {
    return name != o.name ? name < o.name : version < o.version;
  }
};

struct SuiteEntry {
  const void* table = nullptr;  // provided by provideSuite (built-in tables are found apart)
  SuiteMissing missing = SuiteMissing::kNo;
  int acquired = 0;
  int released = 0;
};

struct HostState {
  Host* self = nullptr;
  const Plugin* plugin = nullptr;

  PF_InData in{};
  PF_UtilCallbacks utils{};
  SPBasicSuite basic{};
  EffectRefTag refTag;

  CallLog log;

  // Serialises the parameter setup that commands run on demand.
  std::mutex setupMutex;

  // Everything below is guarded by `mutex`.
  mutable std::mutex mutex;
  ParamStore params;
  bool paramsDeclared = false;
  std::map<SuiteKey, SuiteEntry> suites;
  LayerData layer;
  bool mixInAbsent = false;
  std::vector<std::uint8_t> lastMixIn;
  FrameIO defaults;
  std::map<A_long, int> pixelCheckouts;  // checkout id -> check-outs not yet checked in
  int unmatchedPixelCheckins = 0;
  std::map<std::string, std::shared_ptr<void>> extensions;
  std::function<void()> gpuRenderPreparation;

  std::atomic<int> preRenderDeletes{0};

  // Addresses that serve as the layer, composition and item handles.
  char layerObject = 0;
  char compObject = 0;
  char itemObject = 0;
};

// The live-host registry behind Host::current and Host::fromEffectRef.
void registerHost(Host* host);
void unregisterHost(Host* host);

// The command running on this thread for `host`, or null.
CommandContext* activeCommand(const Host& host);

// Binds a host and a command context to the calling thread for the scope.
class CommandScope {
 public:
  explicit CommandScope(CommandContext& context);
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
  ~CommandScope();

 private:
  Host::Bind bind_;
  CommandContext* previous_;
};

// What the check-out callbacks answer now: the running command's answers, else the host's.
FrameIO currentIO(const Host& host);

// The state of the host whose effect reference this is, or null.
inline HostState* stateOf(PF_ProgPtr effect_ref) {
  Host* host = Host::fromEffectRef(effect_ref);
  return host != nullptr ? &host->state() : nullptr;
}

// Runs one logged call of `name` on `s` (PF_Err_BAD_CALLBACK_PARAM without a host): `work`
// returns the error of the real work and is called only when no failure rule fired.
template <typename Work>
A_Err logged(HostState* s, const char* name, std::vector<std::int64_t> args, Work work,
             std::vector<std::uint8_t> bytes = {}) {
  if (s == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome o = s->log.begin(seq, name, std::move(args), std::move(bytes));
  const A_Err err = o.injected ? o.err : work(*s);
  s->log.finish(seq, err);
  return err;
}

// Function tables handed to the effect.
PF_InteractCallbacks interactCallbacks();
PF_UtilCallbacks utilCallbacks();
SPBasicSuite basicSuite();
PF_PreRenderCallbacks preRenderCallbackTable(bool withMixIn);
PF_SmartRenderCallbacks smartRenderCallbackTable();
// The host's built-in suite table for (name, version), or null.
const void* builtInSuite(const std::string& name, int32_t version);

constexpr std::uint64_t kEffectRefMagic = 0x434f5256484f5354ull;  // "CORVHOST"

}  // namespace corvane::host::detail
