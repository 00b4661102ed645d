// The GPU pixel and the kernel's parameter block: one layout of 32-bit fields shared by the
// host-side builder (ACVMakeKernelParams) and every kernel text. This is their one
// declaration: the build copies the structures between the two marker lines into the OpenCL C,
// CUDA and Metal texts of the kernel ae_corvane (uint32_t and int32_t spelled uint and int,
// and as named type definitions in OpenCL C), so that each text stays complete in itself.
// Keep the region plain: structures of 32-bit scalars and arrays of them, no braces inside.
#pragma once

#include <cstdint>

// kernel-types-begin
// A pixel of the host's 32-bit float GPU worlds: blue, green, red, alpha; straight colour.
struct PixelBGRA {
  float blue;
  float green;
  float red;
  float alpha;
};

// One point in layer-normalised units.
struct ACVKernelPoint {
  float x;
  float y;
};

// One colour; a is the point's opacity.
struct ACVKernelColor {
  float r;
  float g;
  float b;
  float a;
};

// The parameter block, 260 bytes, no padding.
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
// kernel-types-end
