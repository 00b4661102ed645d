// The effect's parameters: their order in the host's list and their persistent IDs, which
// are stored in users' projects and must never change.
#pragma once

#include "ACVHostSDK.h"

enum ParamIndex : A_long {
  kParamInput = 0,
  kParamHeaderStart,
  kParamHeaderEnd,
  kParamFieldStart,
  kParamBlendRadius,
  kParamFalloffGamma,
  kParamFieldEnd,
  kParamMotionStart,
  kParamSpeed,
  kParamSeed,
  kParamMotionEnd,
  kParamScaleStart,
  kParamScaleX,
  kParamScaleYFollowsX,
  kParamScaleY,
  kParamScaleEnd,
  kParamRelativePosition,
  kParamColorsStart,
  kParamColor1,
  kParamColorsEnd = kParamColor1 + 8,
  kParamOpacityStart,
  kParamOpacity1,
  kParamOpacityEnd = kParamOpacity1 + 8,
  kParamCount
};
static_assert(kParamRelativePosition == 16 && kParamColor1 == 18 && kParamOpacity1 == 28 &&
                  kParamCount == 37,
              "parameter indices are part of the host contract");

enum ParamId : A_long {
  kIdHeaderStart = 900,
  kIdHeaderEnd = 901,
  kIdFieldStart = 1000,
  kIdBlendRadius = 1001,
  kIdFalloffGamma = 1002,
  kIdFieldEnd = 1099,
  kIdMotionStart = 1100,
  kIdSpeed = 1101,
  kIdSeed = 1102,
  kIdMotionEnd = 1199,
  kIdScaleStart = 1200,
  kIdScaleX = 1201,
  kIdScaleYFollowsX = 1202,
  kIdScaleY = 1203,
  kIdRelativePosition = 1204,
  kIdScaleEnd = 1299,
  kIdColorsStart = 1300,
  kIdColor1 = 1310,
  kIdColorsEnd = 1399,
  kIdOpacityStart = 1400,
  kIdOpacity1 = 1410,
  kIdOpacityEnd = 1499,
};

// Answers PF_Cmd_PARAMS_SETUP: adds the 36 parameters after the input layer.
PF_Err setupParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
