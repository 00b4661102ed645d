// The per-frame render record and the readers that fill its settings from the host's
// parameters.
#pragma once

#include "ACVHostSDK.h"
#include "ACVParams.h"
#include "model/GradientModel.h"

struct ACVRenderInfo {
  aecorv::RenderSettings settings;
  aecorv::PointArray points = {};
  int32_t layerWidth = 1;
  int32_t layerHeight = 1;
  float downsampleX = 1.0f;
  float downsampleY = 1.0f;
};

// Smart path: checks every parameter out at in_data's current time. Returns 0 or the first
// failed check-out's error.
PF_Err checkoutSettings(PF_InData* in_data, aecorv::RenderSettings& settings);

// Legacy path: reads the parameter array of PF_Cmd_RENDER. in_data may be null.
void readSettingsFromParams(const PF_InData* in_data, PF_ParamDef* const params[],
                            aecorv::RenderSettings& settings);

// Check out one float slider / checkbox at the current time, store its value, check it in.
PF_Err checkoutFloatParam(PF_InData* in_data, ParamIndex index, float* value);
PF_Err checkoutCheckboxParam(PF_InData* in_data, ParamIndex index, bool* value);

// The smallest downsample factor a record, the CPU renderer and the GPU parameter block use;
// the kernel texts carry the same constant.
inline constexpr float kACVMinDownsample = 0.000001f;

// A host downsample ratio as the record's factor (>= kACVMinDownsample).
float downsampleFactor(PF_RationalScale ratio);

// The delete function handed to the host with the pre-render data.
void deletePreRenderData(void* pre_render_data);
