// Compiled by nvcc with the generated CUDA text: the parameter block of the CUDA kernel has
// the host's layout, in host and in device compilation.
#include <cstddef>

#include "ae_corvane.cu"

static_assert(sizeof(ACVKernelPoint) == 8, "ACVKernelPoint");
static_assert(sizeof(ACVKernelColor) == 16, "ACVKernelColor");
static_assert(sizeof(PixelBGRA) == 16, "PixelBGRA");
static_assert(alignof(ACVKernelParams) == 4, "ACVKernelParams is aligned to 4 bytes");
static_assert(sizeof(ACVKernelParams) == 260, "ACVKernelParams is 260 bytes");
static_assert(offsetof(ACVKernelParams, width) == 0, "width");
static_assert(offsetof(ACVKernelParams, height) == 4, "height");
static_assert(offsetof(ACVKernelParams, rowPixels) == 8, "rowPixels");
static_assert(offsetof(ACVKernelParams, pointCount) == 12, "pointCount");
static_assert(offsetof(ACVKernelParams, inputWidth) == 16, "inputWidth");
static_assert(offsetof(ACVKernelParams, inputHeight) == 20, "inputHeight");
static_assert(offsetof(ACVKernelParams, inputRowPixels) == 24, "inputRowPixels");
static_assert(offsetof(ACVKernelParams, originX) == 28, "originX");
static_assert(offsetof(ACVKernelParams, originY) == 32, "originY");
static_assert(offsetof(ACVKernelParams, inputOriginX) == 36, "inputOriginX");
static_assert(offsetof(ACVKernelParams, inputOriginY) == 40, "inputOriginY");
static_assert(offsetof(ACVKernelParams, layerWidth) == 44, "layerWidth");
static_assert(offsetof(ACVKernelParams, layerHeight) == 48, "layerHeight");
static_assert(offsetof(ACVKernelParams, downsampleX) == 52, "downsampleX");
static_assert(offsetof(ACVKernelParams, downsampleY) == 56, "downsampleY");
static_assert(offsetof(ACVKernelParams, sigma) == 60, "sigma");
static_assert(offsetof(ACVKernelParams, gamma) == 64, "gamma");
static_assert(offsetof(ACVKernelParams, points) == 68, "points");
static_assert(offsetof(ACVKernelParams, colors) == 132, "colors");
static_assert(offsetof(PixelBGRA, alpha) == 12, "PixelBGRA alpha");
