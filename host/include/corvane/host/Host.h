// The simulated host: one effect instance on one layer. It owns the in-data record wired to
// its callbacks, the parameter list with its values, the suites of the basic suite, the
// layer/composition/camera data, a log of every call the effect makes, and failure
// injection for each of them. It sends the effect its commands when a plug-in is loaded;
// without one, tests call core functions directly with inData().
//
// The basic suite's functions and the world and AEGP layer functions carry no effect
// reference; they serve the thread's bound host (set by every command method, or by Bind)
// or, failing that, the most recently constructed live Host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aesdk/aesdk.h"
#include "corvane/host/CallLog.h"
#include "corvane/host/Commands.h"
#include "corvane/host/LayerData.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace corvane::host {

namespace detail {
struct HostState;
}

// How a suite is made missing.
enum class SuiteMissing {
  kNo,     // served normally
  kError,  // AcquireSuite returns A_Err_MISSING_SUITE
  kNull,   // AcquireSuite returns 0 and a null suite
};

class Host {
 public:
  // A host without a plug-in: for calling core functions with inData(). Commands throw
  // std::logic_error.
  Host();
  // A host for `plugin`, which must outlive it.
  explicit Host(const Plugin& plugin);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

  // ---- binding -------------------------------------------------------------------------
  // The thread's bound host, else the most recently constructed live host, else null.
  static Host* current();
  // The live host whose effect reference is `ref`; null for any other value.
  static Host* fromEffectRef(PF_ProgPtr ref);
  // Binds a host to the calling thread for the object's life (nests).
  class Bind {
   public:
    explicit Bind(Host& host);
    Bind(const Bind&) = delete;
    Bind& operator=(const Bind&) = delete;
    ~Bind();

   private:
    Host* previous_;
  };

  // ---- records -------------------------------------------------------------------------
  // The in-data record: callbacks, sprintf, basic suite, effect reference, time, size,
  // downsampling, pixel aspect. Every field may be changed; commands send a copy of it.
  PF_InData* inData();
  PF_ProgPtr effectRef() const;
  // A zeroed out-data record.
  static PF_OutData freshOutData();

  // Convenience setters of in-data fields.
  void setTime(A_long current_time, A_long time_step, A_u_long time_scale);
  void setLayerSize(A_long width, A_long height);  // also extent_hint
  void setDownsample(PF_RationalScale x, PF_RationalScale y);
  void setPixelAspectRatio(PF_RationalScale ratio);

  // ---- calls and failures ----------------------------------------------------------------
  // Every callback and suite function logs here by its host SDK name; fail a call with
  // calls().failNth(name, n, err) / failFrom / failAlways (see CallLog).
  CallLog& calls();
  const CallLog& calls() const;

  // The abort callback answers `value` from its n-th call on (counted from now).
  void abortFrom(int nth, PF_Err value) { calls().failFrom("abort", nth, value); }
  int abortCalls() const { return calls().count("abort"); }

  // Cache-key mix-in: absent makes GuidMixInPtr a null pointer in pre-render callbacks.
  void setMixInAbsent(bool absent);
  // Bytes of the latest GuidMixInPtr call (empty when none).
  std::vector<std::uint8_t> lastMixIn() const;

  // ---- suites ----------------------------------------------------------------------------
  // Serves `table` for (name, version) through the basic suite (replacing an earlier one).
  void provideSuite(const std::string& name, int32_t version, const void* table);
  void setSuiteMissing(const std::string& name, int32_t version, SuiteMissing how);
  // Acquisitions answered 0 (a null suite of kNull included) and releases, over all versions.
  int acquireCount(const std::string& name) const;
  int releaseCount(const std::string& name) const;
  // Empty when every acquisition has had its release; otherwise a description.
  std::string unbalancedSuites() const;
  bool suitesBalanced() const { return unbalancedSuites().empty(); }

  // ---- parameters ------------------------------------------------------------------------
  // Index 0 is the input layer, added by the host; the effect appends the rest with
  // add_param (deep copies, in order). A new instance takes each default as its value.
  int paramCount() const;
  // The declared definition with its current value. Throws std::out_of_range.
  PF_ParamDef paramDef(int index) const;
  // The definition exactly as the effect added it. Throws std::out_of_range.
  PF_ParamDef declaredParam(int index) const;
  // The index of the first parameter shown under `name`; -1 when there is none.
  int paramIndex(const std::string& name) const;
  // Values by index or by shown name. Setting by name runs parameter setup first when it
  // has not run and a plug-in is loaded. Throw std::out_of_range / std::invalid_argument
  // for an unknown parameter or one of another kind.
  void setFloat(int index, double value);
  void setFloat(const std::string& name, double value);
  void setCheckbox(int index, bool on);
  void setCheckbox(const std::string& name, bool on);
  void setColor(int index, PF_Pixel color);
  void setColor(const std::string& name, PF_Pixel color);
  double floatValue(int index) const;
  bool checkboxValue(int index) const;
  PF_Pixel colorValue(int index) const;
  // Runs parameter setup when it has not run yet and a plug-in is loaded.
  void ensureParams();

  // Empty when every parameter check-out was checked in and every layer-pixel check-out
  // was checked in; otherwise a description.
  std::string unbalancedCheckouts() const;
  bool checkoutsBalanced() const { return unbalancedCheckouts().empty(); }

  // ---- layer, composition, camera ----------------------------------------------------------
  // Change only while no command runs.
  LayerData& layer();
  AEGP_LayerH layerHandle() const;
  AEGP_CompH compHandle() const;
  AEGP_ItemH itemHandle() const;

  // ---- callbacks for core functions called directly ----------------------------------------
  // Callback tables as the commands hand them over. Outside a command the callbacks answer
  // from the settings below.
  PF_PreRenderCallbacks preRenderCallbacks() const;
  PF_SmartRenderCallbacks smartRenderCallbacks() const;
  void setLayerCheckout(const LayerCheckoutAnswer& answer);
  void setLayerPixels(PF_EffectWorld* input);   // what checkout_layer_pixels hands out
  void setOutputWorld(PF_EffectWorld* output);  // what checkout_output hands out

  // ---- commands ---------------------------------------------------------------------------
  // Each binds the host to the calling thread, sends a copy of inData() and returns the
  // error and the out-data record (fresh, zeroed, per command).
  CommandResult about();
  CommandResult globalSetup();
  // Declares the parameters afresh: the list is reset to the input layer, then the effect
  // adds its own; values take their defaults.
  CommandResult paramsSetup();
  PreRenderResult smartPreRender(const PreRenderArgs& args = {});
  // Sends command 24/31 with the given records; frees nothing.
  CommandResult smartRender(const SmartRenderArgs& args);
  // Renders the frame `frame` pre-rendered, then frees its pre-render data.
  CommandResult smartRender(PreRenderResult& frame, PF_EffectWorld* output, PF_EffectWorld* input,
                            PF_Cmd cmd = PF_Cmd_SMART_RENDER, const GpuTarget& gpu = {});
  // Pre-render (request = the output world's rectangle), smart render, delete.
  FrameResult renderFrame(PF_EffectWorld* output, PF_EffectWorld* input,
                          const FrameArgs& args = {});
  // Command 11 with the 37-entry (paramCount) array of current values; params[0]->u.ld is a
  // copy of `input` (zeroed when null). `time`: current_time of this command (default: the
  // host's), so that renders of several frames may run at once.
  CommandResult legacyRender(PF_EffectWorld* output, PF_EffectWorld* input,
                             std::optional<A_long> time = std::nullopt);
  GpuSetupResult gpuDeviceSetup(PF_GPU_Framework what_gpu, A_u_long device_index);
  CommandResult gpuDeviceSetdown(void* gpu_data, PF_GPU_Framework what_gpu, A_u_long device_index);
  // Any command value with caller-made records (null allowed), host bound meanwhile.
  PF_Err call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output, void* extra);

  // Pre-render data freed through the effect's delete function so far.
  int preRenderDataDeletes() const;

  // ---- extensions ---------------------------------------------------------------------------
  // Per-host storage for other parts of the host (GPU devices): one slot per key.
  std::shared_ptr<void>& extension(const std::string& key);
  // What the host does on the rendering thread right before each GPU render command (command
  // 31), such as making its GPU device current there; set by the GPU devices, empty otherwise.
  void setGpuRenderPreparation(std::function<void()> prepare);

  // For the host's own sources.
  detail::HostState& state() const { return *state_; }

 private:
  std::unique_ptr<detail::HostState> state_;
};

}  // namespace corvane::host
