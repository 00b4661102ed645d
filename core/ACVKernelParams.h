// The GPU parameter block (declared in ACVKernelTypes.h) and its builder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ACVHostSDK.h"
#include "ACVKernelTypes.h"
#include "ACVRenderInfo.h"

static_assert(sizeof(PixelBGRA) == 16, "a GPU pixel is four floats");
static_assert(sizeof(ACVKernelParams) == 260, "the block is 260 bytes");
static_assert(offsetof(ACVKernelParams, sigma) == 60, "sigma at byte 60");
static_assert(offsetof(ACVKernelParams, points) == 68, "points at byte 68");
static_assert(offsetof(ACVKernelParams, colors) == 132, "colors at byte 132");

// Fills the block from the two worlds (sizes, pitches, origins only) and the render record.
ACVKernelParams ACVMakeKernelParams(const PF_LayerDef* output, const PF_LayerDef* input,
                                    const ACVRenderInfo& info);
