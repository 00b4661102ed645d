// Smart pre-render and legacy render: the two ways a frame's render record is made.
#pragma once

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

PF_Err smartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err legacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output);

PF_LRect intersectRects(const PF_LRect& a, const PF_LRect& b);
bool settingsFullyOpaque(const aecorv::RenderSettings& settings);
