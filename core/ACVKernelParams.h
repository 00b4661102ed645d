// The GPU parameter block: one layout of 32-bit fields shared by the host-side builder and
// every kernel text in gpu/kernels/. 260 bytes, no padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

struct ACVKernelPoint {
  float x;
  float y;
};

struct ACVKernelColor {
  float r;
  float g;
  float b;
  float a;
};

struct ACVKernelParams {
  uint32_t width;
  uint32_t height;
  uint32_t rowPixels;
  uint32_t pointCount;
  uint32_t inputWidth;
  uint32_t inputHeight;
  uint32_t inputRowPixels;
  int32_t originX;
  int32_t originY;
  int32_t inputOriginX;
  int32_t inputOriginY;
  uint32_t layerWidth;
  uint32_t layerHeight;
  float downsampleX;
  float downsampleY;
  float sigma;
  float gamma;
  ACVKernelPoint points[8];
  ACVKernelColor colors[8];
};

static_assert(sizeof(ACVKernelParams) == 260, "the block is 260 bytes");
static_assert(offsetof(ACVKernelParams, sigma) == 60, "sigma at byte 60");
static_assert(offsetof(ACVKernelParams, points) == 68, "points at byte 68");
static_assert(offsetof(ACVKernelParams, colors) == 132, "colors at byte 132");

// Fills the block from the two worlds (sizes, pitches, origins only) and the render record.
ACVKernelParams ACVMakeKernelParams(const PF_LayerDef* output, const PF_LayerDef* input,
                                    const ACVRenderInfo& info);
