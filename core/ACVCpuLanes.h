// The CPU renderer's rows eight pixels at a time (ACVCpuRendererAvx2.cpp), described in plain
// data (trivial types, no inline functions): the AVX2 translation unit sees neither the host
// SDK's headers nor the model's inline functions (see model/GradientLanes.h).
#pragma once

#include <cstdint>

#include "model/GradientLanes.h"

namespace acvlanes {

// A world's pixels: four channels in the order alpha, red, green, blue, of 8-bit (full scale
// 255), 16-bit (full scale 32768) or 32-bit float (full scale 1) values.
enum class PixelDepth { k8, k16, k32 };

struct OutputRows {
  unsigned char* data;  // pixel (0, 0)
  int64_t rowBytes;
  int32_t width;
  int32_t height;
  int32_t originX;
  int32_t originY;
  PixelDepth depth;
};

struct InputRows {
  const unsigned char* data;  // null: no input, every input alpha is 1
  int64_t rowBytes;
  int32_t width;
  int32_t height;
  int32_t originX;
  int32_t originY;
  PixelDepth depth;
};

// One render call as the rows need it: the worlds, the pixel mapping's layer size and
// downsample factors (already bounded) and the gradient's per-frame terms.
struct LaneFrame {
  OutputRows output;
  InputRows input;
  float layerWidth;
  float layerHeight;
  float downsampleX;
  float downsampleY;
  aecorv::GradientLaneTerms terms;
  aecorv::LaneExp exp;
};

// Writes output rows firstRow to endRow - 1 with the bits the renderer's scalar rows write.
// Requires aecorv::lanesSupported(); asks no host callback.
void renderLaneRows(const LaneFrame& frame, int32_t firstRow, int32_t endRow);

}  // namespace acvlanes
