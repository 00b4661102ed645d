// The offset by which "Relative Position" moves the eight points.
#pragma once

#include "ACVHostSDK.h"
#include "model/GradientModel.h"

// 0 and the offset in layer-normalised units, or an error with `offset` unchanged.
PF_Err ACVResolveRelativeOffset(PF_InData* in_data, aecorv::Vec2& offset);
