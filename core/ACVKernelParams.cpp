// The GPU parameter block, built from the two worlds' geometry and the frame's render record.
// Every kernel text declares the same layout; the block travels to the device byte for byte.
#include "ACVKernelParams.h"

namespace {

constexpr A_long kBytesPerGpuPixel = 16;  // one PixelBGRA

uint32_t nonNegative(A_long value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

// The row pitch in pixels: at least the width. A negative row bytes value gives the width.
uint32_t rowPixels(uint32_t width, A_long rowbytes) {
  const uint32_t pitch = nonNegative(rowbytes / kBytesPerGpuPixel);
  return pitch > width ? pitch : width;
}

uint32_t atLeastOne(int32_t value) { return value < 1 ? 1u : static_cast<uint32_t>(value); }

// Greater-than test first, so a NaN falls to the floor.
float downsampleFloor(float value) { return value > kACVMinDownsample ? value : kACVMinDownsample; }

}  // namespace

ACVKernelParams ACVMakeKernelParams(const PF_LayerDef* output, const PF_LayerDef* input,
                                    const ACVRenderInfo& info) {
  ACVKernelParams params = {};
  params.width = nonNegative(output->width);
  params.height = nonNegative(output->height);
  params.rowPixels = rowPixels(params.width, output->rowbytes);
  params.pointCount = static_cast<uint32_t>(aecorv::kPointCount);
  params.inputWidth = nonNegative(input->width);
  params.inputHeight = nonNegative(input->height);
  params.inputRowPixels = rowPixels(params.inputWidth, input->rowbytes);
  params.originX = output->origin_x;
  params.originY = output->origin_y;
  params.inputOriginX = input->origin_x;
  params.inputOriginY = input->origin_y;
  params.layerWidth = atLeastOne(info.layerWidth);
  params.layerHeight = atLeastOne(info.layerHeight);
  params.downsampleX = downsampleFloor(info.downsampleX);
  params.downsampleY = downsampleFloor(info.downsampleY);
  params.sigma = info.settings.blendRadius;
  params.gamma = info.settings.gamma;
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    const auto index = static_cast<size_t>(i);
    params.points[i].x = info.points[index].x;
    params.points[i].y = info.points[index].y;
    params.colors[i].r = info.settings.colors[index].r;
    params.colors[i].g = info.settings.colors[index].g;
    params.colors[i].b = info.settings.colors[index].b;
    params.colors[i].a = info.settings.colors[index].a;
  }
  return params;
}
