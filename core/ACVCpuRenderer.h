// Fills one output world with the gradient on the CPU, in 8, 16 or 32 bits per channel.
#pragma once

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

PF_Err renderCpuWorld(PF_InData* in_data, PF_OutData* out_data, PF_EffectWorld* output,
                      const PF_EffectWorld* input, const ACVRenderInfo& info);
