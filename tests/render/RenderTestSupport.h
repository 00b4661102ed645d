// Shared helpers of the render tests: the parameter list declared on a simulated host,
// render records, and the expected value of one output pixel formed step by step in single
// precision, the way the renderer defines it.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ACVParams.h"
#include "ACVRenderInfo.h"
#include "corvane/host/Host.h"
#include "corvane/host/World.h"
#include "model/GradientModel.h"

namespace rendertest {

using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::World;

inline uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Declares the effect's parameters on a host without a plug-in.
inline void declareParams(Host& host) {
  PF_OutData out = Host::freshOutData();
  const PF_Err err = setupParams(host.inData(), &out, nullptr);
  if (err != PF_Err_NONE) {
    throw err;
  }
}

// The settings' defaults with the default point colours.
inline aecorv::RenderSettings colouredSettings() {
  aecorv::RenderSettings settings;
  settings.colors = aecorv::defaultColors();
  return settings;
}

// A record of the given layer size with `settings` and the points they give.
inline ACVRenderInfo makeRecord(A_long width, A_long height,
                                const aecorv::RenderSettings& settings = colouredSettings()) {
  ACVRenderInfo info;
  info.settings = settings;
  info.points = aecorv::computeAnimatedPoints(settings);
  info.layerWidth = width;
  info.layerHeight = height;
  return info;
}

struct ExpectedPixel {
  float alpha = 0.0f;
  aecorv::ColorRGB color{0.0f, 0.0f, 0.0f, 1.0f};
};

// Output pixel (x, y) of a world at (originX, originY) over an input alpha already read.
inline ExpectedPixel expectedPixel(const ACVRenderInfo& info, A_long originX, A_long originY,
                                   A_long x, A_long y, float inputAlpha) {
  const float width = static_cast<float>(info.layerWidth > 1 ? info.layerWidth : 1);
  const float height = static_cast<float>(info.layerHeight > 1 ? info.layerHeight : 1);
  const float dx = info.downsampleX > 0.000001f ? info.downsampleX : 0.000001f;
  const float dy = info.downsampleY > 0.000001f ? info.downsampleY : 0.000001f;
  const float fx = (static_cast<float>(originX + x) + 0.5f) / dx;
  const float fy = (static_cast<float>(originY + y) + 0.5f) / dy;
  const float u = fx / width;
  const float v = fy / height;
  ExpectedPixel px;
  px.alpha = inputAlpha;
  if (px.alpha > 0.0f) {
    px.color = aecorv::sampleGradient(aecorv::Vec2{u, v}, info.points, info.settings.colors,
                                      info.settings.blendRadius, info.settings.gamma);
    px.alpha = px.alpha * px.color.a;
  }
  return px;
}

// A channel value as an 8- or 16-bit output stores it.
inline long quantized(float value, float fullScale) {
  const float upper = value < 1.0f ? value : 1.0f;
  const float limited = upper > 0.0f ? upper : 0.0f;
  const float scaled = limited * fullScale;
  return std::lroundf(scaled);
}

// A pixel's four channels (alpha, red, green, blue) as floats.
template <typename Pixel>
void channelsOf(const Pixel& p, float out[4]) {
  out[0] = p.alpha;
  out[1] = p.red;
  out[2] = p.green;
  out[3] = p.blue;
}

// The four stored channels (alpha, red, green, blue) of output pixel (x, y) as floats in the
// world's own scale, and the same for an expected pixel.
inline void storedChannels(const World& world, A_long x, A_long y, float out[4]) {
  std::memset(out, 0, 4 * sizeof(float));
  switch (world.format()) {
    case PixelFormat::k8:
      channelsOf(world.pixel8(x, y), out);
      break;
    case PixelFormat::k16:
      channelsOf(world.pixel16(x, y), out);
      break;
    case PixelFormat::k32f:
      channelsOf(world.pixelFloat(x, y), out);
      break;
  }
}

inline void expectedChannels(PixelFormat format, const ExpectedPixel& px, float out[4]) {
  std::memset(out, 0, 4 * sizeof(float));
  const float values[4] = {px.alpha, px.color.r, px.color.g, px.color.b};
  for (int c = 0; c < 4; ++c) {
    switch (format) {
      case PixelFormat::k8:
        out[c] = static_cast<float>(quantized(values[c], 255.0f));
        break;
      case PixelFormat::k16:
        out[c] = static_cast<float>(quantized(values[c], 32768.0f));
        break;
      case PixelFormat::k32f:
        out[c] = values[c];
        break;
    }
  }
}

// Bit-exact comparison of stored channels (floats compared by their bits).
inline bool sameChannels(const float a[4], const float b[4]) {
  for (int c = 0; c < 4; ++c) {
    if (bitsOf(a[c]) != bitsOf(b[c])) {
      return false;
    }
  }
  return true;
}

inline const char* formatName(PixelFormat format) {
  return format == PixelFormat::k8 ? "8-bit" : format == PixelFormat::k16 ? "16-bit" : "float";
}

}  // namespace rendertest
