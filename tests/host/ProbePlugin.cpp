// A small plug-in that drives every host command path the way an effect does, so that the
// host's command flow can be tested without the real effect.
#include <cstring>
#include <new>

#include "aesdk/aesdk.h"

namespace {

// fill asks the host to abort at rows 0, 32, 64 and so on, so a 100-row output asks four times and
// a 0-row output never.
constexpr int kRowsPerAbortCheck = 32;

PF_Err paramsSetup(PF_InData* in, PF_OutData* out) {
  PF_ParamDef def{};
  def.param_type = PF_Param_FLOAT_SLIDER;
  std::strcpy(def.name, "Probe Float");
  def.u.fs_d.value = 0.0;
  def.u.fs_d.dephault = 2.5f;
  def.uu.id = 11;
  PF_Err err = in->inter.add_param(in->effect_ref, -1, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  char text[] = "box";
  // The whole definition is reset so no slider fields carry over into the checkbox's union.
  def = PF_ParamDef{};
  def.param_type = PF_Param_CHECKBOX;
  std::strcpy(def.name, "Probe Check");
  def.u.bd.value = 0;
  def.u.bd.dephault = 1;
  def.u.bd.u.nameptr = text;
  def.uu.id = 12;
  err = in->inter.add_param(in->effect_ref, -1, &def);
  text[0] = 'X';  // the host must have kept its own copy
  if (err != PF_Err_NONE) {
    return err;
  }
  // Three parameters: the two added here plus the input layer, which the effect API counts as
  // parameter 0.
  out->num_params = 3;
  return PF_Err_NONE;
}

// Pre-render: reads the float at the current time, mixes its bytes into the cache key,
// checks the input out and hands over a record holding the float.
PF_Err preRender(PF_InData* in, PF_PreRenderExtra* extra) {
  PF_ParamDef def{};
  // Index 1 is the float slider, since index 0 is the input layer.
  PF_Err err = in->inter.checkout_param(in->effect_ref, 1, in->current_time, in->time_step,
                                        in->time_scale, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  const float value = static_cast<float>(def.u.fs_d.value);
  // Checked back in before any later call can fail, so no early return leaves the parameter
  // checked out.
  in->inter.checkin_param(in->effect_ref, &def);
  // Mixing the float's four bytes into the cache key makes the key depend on the slider value read
  // above.
  err = extra->cb->GuidMixInPtr(in->effect_ref, sizeof(value), &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  PF_CheckoutResult result{};
  // Input layer 0 is checked out under id 0 with the rectangle asked of this effect; smartRender
  // fetches its pixels by that id, and the returned rectangles become this effect's own.
  err = extra->cb->checkout_layer(in->effect_ref, 0, 0, &extra->input->output_request,
                                  in->current_time, in->time_step, in->time_scale, &result);
  if (err != PF_Err_NONE) {
    return err;
  }
  // The host holds this float from here and frees it through the function below; smartRender reads
  // it back as the alpha.
  extra->output->pre_render_data = new float(value);
  extra->output->delete_pre_render_data_func = [](void* p) { delete static_cast<float*>(p); };
  extra->output->result_rect = result.result_rect;
  extra->output->max_result_rect = result.max_result_rect;
  return PF_Err_NONE;
}

// Writes every pixel of an 8-bit output as (alpha, 1, 2, 3), asking to abort every 32 rows.
PF_Err fill(PF_InData* in, PF_EffectWorld* output, A_u_char alpha) {
  const void* suite = nullptr;
  // The suite is released before the error check, so both paths give it back.
  PF_Err err = in->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
  if (err != PF_Err_NONE) {
    return err;
  }
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  err = static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(output, &format);
  in->pica_basicP->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  if (err != PF_Err_NONE) {
    return err;
  }
  // Rows are written as PF_Pixel, so only 8-bit ARGB is accepted.
  if (format != PF_PixelFormat_ARGB32) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  for (A_long y = 0; y < output->height; ++y) {
    if (y % kRowsPerAbortCheck == 0) {
      err = in->inter.abort(in->effect_ref);
      if (err != PF_Err_NONE) {
        return err;
      }
    }
    // Rows are stepped by rowbytes rather than width, so row padding is left untouched.
    auto* row = reinterpret_cast<PF_Pixel*>(static_cast<char*>(output->data) +
                                            static_cast<long>(y) * output->rowbytes);
    for (A_long x = 0; x < output->width; ++x) {
      row[x] = PF_Pixel{alpha, 1, 2, 3};
    }
  }
  return PF_Err_NONE;
}

PF_Err smartRender(PF_InData* in, PF_SmartRenderExtra* extra) {
  PF_EffectWorld* input = nullptr;
  // From here on the input is checked in whatever happens to the output.
  PF_Err err = extra->cb->checkout_layer_pixels(in->effect_ref, 0, &input);
  if (err != PF_Err_NONE) {
    return err;
  }
  PF_EffectWorld* output = nullptr;
  err = extra->cb->checkout_output(in->effect_ref, &output);
  if (err == PF_Err_NONE) {
    // The float truncates toward zero: the default 2.5 gives alpha 2.
    const float value = *static_cast<const float*>(extra->input->pre_render_data);
    err = output != nullptr ? fill(in, output, static_cast<A_u_char>(value))
                            : PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_Err checkin = extra->cb->checkin_layer_pixels(in->effect_ref, 0);
  // A render error wins over a check-in error; the check-in's own error surfaces only when
  // rendering succeeded.
  return err != PF_Err_NONE ? err : checkin;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd cmd, PF_InData* in,
                                                                    PF_OutData* out,
                                                                    PF_ParamDef* params[],
                                                                    PF_LayerDef* output,
                                                                    void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      in->utils->ansi.sprintf(out->return_msg, "probe %s", "about");
      return PF_Err_NONE;
    case PF_Cmd_GLOBAL_SETUP:
      out->my_version = 7;
      return PF_Err_NONE;
    case PF_Cmd_PARAMS_SETUP:
      return paramsSetup(in, out);
    case PF_Cmd_SMART_PRE_RENDER:
      return preRender(in, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return smartRender(in, static_cast<PF_SmartRenderExtra*>(extra));
    // Widths past 255 wrap when narrowed: a 300-pixel-wide input gives alpha 44.
    case PF_Cmd_RENDER:
      // The input layer's world arrives in params[0]; its width becomes the alpha.
      return fill(in, output, static_cast<A_u_char>(params[0]->u.ld.width));
    default:
      return PF_Err_NONE;
  }
}
