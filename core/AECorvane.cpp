// EffectMain: the host's only way into the effect. It hands each command to its handler,
// answers global setup itself, runs the pixel check-out/check-in around both smart-render
// commands, and turns every failure into a host error code so that no exception reaches
// the host. It keeps nothing between calls.
#include "ACVAbout.h"
#include "ACVCpuRenderer.h"
#include "ACVEffectDescription.h"
#include "ACVErrors.h"
#include "ACVFrameSetup.h"
#include "ACVGpuEntry.h"
#include "ACVHostSDK.h"
#include "ACVParams.h"
#include "ACVRenderInfo.h"

static_assert(kACVPackedVersion == PF_VERSION(1, 0, 0, PF_Stage_RELEASE, 1),
              "packed version 1.0.0, release, build field 1");
static_assert(kACVOutFlags ==
                  static_cast<uint32_t>(PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE),
              "global flags");
static_assert(kACVOutFlags2 == static_cast<uint32_t>(PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                                     PF_OutFlag2_FLOAT_COLOR_AWARE |
                                                     PF_OutFlag2_I_MIX_GUID_DEPENDENCIES |
                                                     PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 |
                                                     PF_OutFlag2_SUPPORTS_THREADED_RENDERING),
              "second global flags");

// EffectMain is the library's one exported symbol, with C linkage.
#if defined(_WIN32)
#define ACV_EXPORT __declspec(dllexport)
#else
#define ACV_EXPORT __attribute__((visibility("default")))
#endif

namespace {

PF_Err globalSetup(PF_OutData* out_data) {
  if (out_data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  out_data->my_version = kACVPackedVersion;
  out_data->out_flags = static_cast<PF_OutFlags>(kACVOutFlags);
  out_data->out_flags2 = static_cast<PF_OutFlags2>(kACVOutFlags2);
  return PF_Err_NONE;
}

PF_Err about(PF_OutData* out_data) {
  if (out_data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return writeAboutText(out_data);
}

enum class SmartTarget { kCpu, kGpu };

// Commands 24 and 31: check the input out under the id pre-render used, check the output
// out, render, check the input back in. The render's error wins over the check-in's; a
// failed (or throwing) output check-out yields to a failed check-in.
PF_Err smartRender(SmartTarget target, PF_InData* in_data, PF_OutData* out_data,
                   PF_SmartRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || extra->cb == nullptr ||
      extra->input->pre_render_data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_SmartRenderCallbacks& cb = *extra->cb;
  if (cb.checkout_layer_pixels == nullptr || cb.checkin_layer_pixels == nullptr ||
      cb.checkout_output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  constexpr A_long kInputCheckoutId = 0;
  PF_ProgPtr effect_ref = in_data->effect_ref;

  PF_EffectWorld* input = nullptr;
  PF_Err err = cb.checkout_layer_pixels(effect_ref, kInputCheckoutId, &input);
  if (err != PF_Err_NONE) {
    return err;
  }

  // From here on the input is checked out: every way out checks it back in, also when the
  // output check-out or the check-in throws instead of returning (the thrown code then stands
  // for its error).
  const auto checkinInput = [&] {
    return ACVCatchErrors([&] { return cb.checkin_layer_pixels(effect_ref, kInputCheckoutId); });
  };
  PF_EffectWorld* output = nullptr;
  err = ACVCatchErrors([&] { return cb.checkout_output(effect_ref, &output); });
  if (err != PF_Err_NONE) {
    const PF_Err checkin = checkinInput();
    return checkin != PF_Err_NONE ? checkin : err;
  }

  const auto& info = *static_cast<const ACVRenderInfo*>(extra->input->pre_render_data);
  // The renderers report failures by their result; should one throw all the same, the
  // exception becomes the result here so that the input is still checked back in.
  const PF_Err render = ACVCatchErrors([&] {
    return target == SmartTarget::kCpu
               ? renderCpuWorld(in_data, out_data, output, input, info)
               : ACVGpuSmartRender(in_data, out_data, extra, output, input, info);
  });
  const PF_Err checkin = checkinInput();
  return render != PF_Err_NONE ? render : checkin;
}

PF_Err dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                PF_LayerDef* output, void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return about(out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return globalSetup(out_data);
    case PF_Cmd_PARAMS_SETUP:
      return setupParams(in_data, out_data, params);
    case PF_Cmd_RENDER:
      return legacyRender(in_data, out_data, params, output);
    case PF_Cmd_SMART_PRE_RENDER:
      return smartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return smartRender(SmartTarget::kCpu, in_data, out_data,
                         static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER_GPU:
      return smartRender(SmartTarget::kGpu, in_data, out_data,
                         static_cast<PF_SmartRenderExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETUP:
      return ACVGpuDeviceSetup(in_data, out_data, static_cast<PF_GPUDeviceSetupExtra*>(extra));
    case PF_Cmd_GPU_DEVICE_SETDOWN:
      return ACVGpuDeviceSetdown(in_data, out_data, static_cast<PF_GPUDeviceSetdownExtra*>(extra));
    default:
      return PF_Err_NONE;
  }
}

}  // namespace

extern "C" ACV_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                        PF_ParamDef* params[], PF_LayerDef* output,
                                        void* extra) noexcept {
  return ACVCatchErrors([&] { return dispatch(cmd, in_data, out_data, params, output, extra); });
}
