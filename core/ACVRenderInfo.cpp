// The render record's readers: the smart path checks every parameter out at the frame's time,
// the legacy path reads the host's parameter array. Both apply the same limits, in 32-bit
// float, so a frame reads the same whichever command renders it.
#include "ACVRenderInfo.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The value if it is greater than `floor`, else `floor`: a NaN gives `floor`.
float atLeast(float value, float floor) { return value > floor ? value : floor; }

// Upper bound first, so a NaN gives `hi`; then the lower bound.
float limitTo(float value, float lo, float hi) {
  const float upper = value < hi ? value : hi;
  return upper > lo ? upper : lo;
}

float frameTime(const PF_InData* in_data) {
  if (in_data == nullptr || in_data->time_scale == 0) {
    return 0.0f;
  }
  const float time = static_cast<float>(in_data->current_time);
  const float scale = static_cast<float>(in_data->time_scale);
  return time / scale;
}

float blendRadiusFrom(float value) {
  const float fraction = value * 0.01f;
  return atLeast(fraction, 0.001f);
}

float gammaFrom(float value) { return atLeast(value, 0.01f); }

float speedFrom(float value) { return limitTo(value, 0.0f, 10.0f); }

float scaleFrom(float value) { return atLeast(value, 0.0f); }

float opacityFrom(float value) {
  const float fraction = value * 0.01f;
  return limitTo(fraction, 0.0f, 1.0f);
}

// A whole number of at least 1 as a 32-bit seed. Values beyond the integer range (the
// slider stops at 99999) saturate instead of overflowing the conversion.
int32_t seedFromWhole(double whole) {
  if (whole >= 2147483647.0) {
    return INT32_MAX;
  }
  return static_cast<int32_t>(whole);
}

// Smart path: the slider's value is rounded after its conversion to 32-bit float.
int32_t seedFromFloat(float value) {
  const float rounded = std::round(value);
  const float whole = atLeast(rounded, 1.0f);
  if (whole >= 2147483648.0f) {
    return INT32_MAX;
  }
  return static_cast<int32_t>(whole);
}

// Legacy path: the host's 64-bit value is rounded as it is.
int32_t seedFromDouble(double value) {
  const double rounded = std::round(value);
  const double whole = rounded > 1.0 ? rounded : 1.0;
  return seedFromWhole(whole);
}

aecorv::ColorRGB colorFromPixel(const PF_Pixel& pixel) {
  aecorv::ColorRGB color;
  color.r = static_cast<float>(pixel.red) / 255.0f;
  color.g = static_cast<float>(pixel.green) / 255.0f;
  color.b = static_cast<float>(pixel.blue) / 255.0f;
  color.a = 1.0f;
  return color;
}

// Checks parameter `index` out at the current time into a cleared record, hands the record
// to `take`, and checks it back in (the check-in's result is not used). A failed check-out
// is returned with nothing taken and nothing checked in.
template <typename Take>
PF_Err checkoutParam(PF_InData* in_data, ParamIndex index, Take take) {
  if (in_data == nullptr || in_data->inter.checkout_param == nullptr ||
      in_data->inter.checkin_param == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  PF_ParamDef def;
  std::memset(&def, 0, sizeof(def));
  const PF_Err err =
      in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time,
                                    in_data->time_step, in_data->time_scale, &def);
  if (err != PF_Err_NONE) {
    return err;
  }
  take(def);
  (void)in_data->inter.checkin_param(in_data->effect_ref, &def);
  return PF_Err_NONE;
}

PF_Err checkoutSeedParam(PF_InData* in_data, int32_t* seed) {
  float value = 0.0f;
  const PF_Err err = checkoutFloatParam(in_data, kParamSeed, &value);
  if (err == PF_Err_NONE) {
    *seed = seedFromFloat(value);
  }
  return err;
}

}  // namespace

PF_Err checkoutFloatParam(PF_InData* in_data, ParamIndex index, float* value) {
  return checkoutParam(in_data, index, [value](const PF_ParamDef& def) {
    *value = static_cast<float>(def.u.fs_d.value);
  });
}

PF_Err checkoutCheckboxParam(PF_InData* in_data, ParamIndex index, bool* value) {
  return checkoutParam(in_data, index,
                       [value](const PF_ParamDef& def) { *value = def.u.bd.value != 0; });
}

PF_Err checkoutSettings(PF_InData* in_data, aecorv::RenderSettings& settings) {
  settings = aecorv::RenderSettings{};
  settings.time = frameTime(in_data);

  float value = 0.0f;
  PF_Err err = checkoutFloatParam(in_data, kParamBlendRadius, &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  settings.blendRadius = blendRadiusFrom(value);

  err = checkoutFloatParam(in_data, kParamFalloffGamma, &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  settings.gamma = gammaFrom(value);

  err = checkoutFloatParam(in_data, kParamSpeed, &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  settings.speed = speedFrom(value);

  err = checkoutSeedParam(in_data, &settings.seed);
  if (err != PF_Err_NONE) {
    return err;
  }

  err = checkoutFloatParam(in_data, kParamScaleX, &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  settings.scaleX = scaleFrom(value);

  err = checkoutCheckboxParam(in_data, kParamScaleYFollowsX, &settings.scaleYFollowsX);
  if (err != PF_Err_NONE) {
    return err;
  }

  err = checkoutFloatParam(in_data, kParamScaleY, &value);
  if (err != PF_Err_NONE) {
    return err;
  }
  settings.scaleY = scaleFrom(value);

  for (int i = 0; i < aecorv::kPointCount; ++i) {
    aecorv::ColorRGB& color = settings.colors[static_cast<size_t>(i)];
    err =
        checkoutParam(in_data, static_cast<ParamIndex>(kParamColor1 + i),
                      [&color](const PF_ParamDef& def) { color = colorFromPixel(def.u.cd.value); });
    if (err != PF_Err_NONE) {
      return err;
    }
    err = checkoutParam(in_data, static_cast<ParamIndex>(kParamOpacity1 + i),
                        [&color](const PF_ParamDef& def) {
                          color.a = opacityFrom(static_cast<float>(def.u.fs_d.value));
                        });
    if (err != PF_Err_NONE) {
      return err;
    }
  }
  return PF_Err_NONE;
}

void readSettingsFromParams(const PF_InData* in_data, PF_ParamDef* const params[],
                            aecorv::RenderSettings& settings) {
  // The host fills every entry; an absent entry reads as the setting's default.
  const aecorv::RenderSettings defaults;
  const auto entry = [params](int index) -> const PF_ParamDef* {
    return params != nullptr ? params[index] : nullptr;
  };
  const auto slider = [&entry](int index, float fallback, auto convert) {
    const PF_ParamDef* def = entry(index);
    return def != nullptr ? convert(static_cast<float>(def->u.fs_d.value)) : fallback;
  };

  settings.time = frameTime(in_data);
  settings.blendRadius = slider(kParamBlendRadius, defaults.blendRadius, blendRadiusFrom);
  settings.gamma = slider(kParamFalloffGamma, defaults.gamma, gammaFrom);
  settings.speed = slider(kParamSpeed, defaults.speed, speedFrom);
  const PF_ParamDef* seed = entry(kParamSeed);
  settings.seed = seed != nullptr ? seedFromDouble(seed->u.fs_d.value) : defaults.seed;
  settings.scaleX = slider(kParamScaleX, defaults.scaleX, scaleFrom);
  const PF_ParamDef* follows = entry(kParamScaleYFollowsX);
  settings.scaleYFollowsX = follows != nullptr ? follows->u.bd.value != 0 : defaults.scaleYFollowsX;
  settings.scaleY = slider(kParamScaleY, defaults.scaleY, scaleFrom);

  for (int i = 0; i < aecorv::kPointCount; ++i) {
    aecorv::ColorRGB& color = settings.colors[static_cast<size_t>(i)];
    const PF_ParamDef* pixel = entry(kParamColor1 + i);
    color = pixel != nullptr ? colorFromPixel(pixel->u.cd.value)
                             : aecorv::ColorRGB{0.0f, 0.0f, 0.0f, 1.0f};
    const PF_ParamDef* opacity = entry(kParamOpacity1 + i);
    color.a = opacity != nullptr ? opacityFrom(static_cast<float>(opacity->u.fs_d.value)) : 1.0f;
  }
}

float downsampleFactor(PF_RationalScale ratio) {
  const float num = ratio.num > 0 ? static_cast<float>(ratio.num) : 1.0f;
  const float den = ratio.den != 0 ? static_cast<float>(ratio.den) : 1.0f;
  const float factor = num / den;
  return atLeast(factor, kACVMinDownsample);
}

void deletePreRenderData(void* pre_render_data) {
  // Pre-render allocates the record with the non-throwing global operator new; the delete
  // expression returns it through the matching global operator delete.
  delete static_cast<ACVRenderInfo*>(pre_render_data);
}
