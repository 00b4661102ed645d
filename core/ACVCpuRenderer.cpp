// The CPU renderer: every output pixel gets the gradient's straight colour and, as alpha, the
// input layer's alpha times the gradient's alpha.
//
// The input and output pixel formats are resolved once per call and select one instance of
// the row loop, so the per-pixel work neither branches on a format nor allocates. Positions,
// alphas and colours are single precision, one operation at a time in a fixed order.
//
// The rows run one pixel at a time here, or eight at a time in ACVCpuRendererAvx2.cpp on
// processors with AVX2 and FMA; either way the abort callback is asked here, before every 32nd
// row, and the output gets the same bits.
#include "ACVCpuRenderer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ACVCpuLanes.h"
#include "model/GradientLanes.h"

namespace {

constexpr char kWorldSuiteErrorText[] = "Not able to acquire AEFX Suite.";
constexpr A_long kAbortCheckRows = 32;

using Depth = acvlanes::PixelDepth;

// The lanes address pixels by these layouts.
static_assert(sizeof(PF_Pixel) == 4 && offsetof(PF_Pixel, alpha) == 0 &&
                  offsetof(PF_Pixel, red) == 1 && offsetof(PF_Pixel, green) == 2 &&
                  offsetof(PF_Pixel, blue) == 3,
              "8-bit pixels are alpha, red, green, blue bytes");
static_assert(sizeof(PF_Pixel16) == 8 && offsetof(PF_Pixel16, alpha) == 0 &&
                  offsetof(PF_Pixel16, red) == 2 && offsetof(PF_Pixel16, green) == 4 &&
                  offsetof(PF_Pixel16, blue) == 6,
              "16-bit pixels are alpha, red, green, blue 16-bit values");
static_assert(sizeof(PF_PixelFloat) == 16 && offsetof(PF_PixelFloat, alpha) == 0 &&
                  offsetof(PF_PixelFloat, red) == 4 && offsetof(PF_PixelFloat, green) == 8 &&
                  offsetof(PF_PixelFloat, blue) == 12,
              "float pixels are alpha, red, green, blue floats");

Depth depthOf(PF_PixelFormat format) {
  if (format == PF_PixelFormat_ARGB128) {
    return Depth::k32;
  }
  if (format == PF_PixelFormat_ARGB64) {
    return Depth::k16;
  }
  return Depth::k8;  // the 8-bit world, and every code the renderer does not know
}

long quantize(float value, float fullScale) {
  const float scaled = aecorv::limit01(value) * fullScale;
  return std::lroundf(scaled);
}

// One pixel format: its pixel record, the input alpha it gives and how a pixel is written.
// Pixels are copied through memcpy so that any row padding is addressed safely.
template <Depth D>
struct PixelTraits;

// An integer format: Pixel's four channels, with FullScale standing for 1. A stored alpha above
// full scale (16 bits: full scale 32768) reads above 1 and is not limited.
template <typename P, unsigned FullScale>
struct IntegerPixelTraits {
  using Pixel = P;
  using Channel = decltype(Pixel::alpha);
  static constexpr float kFullScale = static_cast<float>(FullScale);
  static float alpha(const unsigned char* at) {
    Pixel pixel;
    std::memcpy(&pixel, at, sizeof(pixel));
    return static_cast<float>(pixel.alpha) / kFullScale;
  }
  static void write(unsigned char* at, float alpha, const aecorv::ColorRGB& color) {
    Pixel pixel;
    pixel.alpha = static_cast<Channel>(quantize(alpha, kFullScale));
    pixel.red = static_cast<Channel>(quantize(color.r, kFullScale));
    pixel.green = static_cast<Channel>(quantize(color.g, kFullScale));
    pixel.blue = static_cast<Channel>(quantize(color.b, kFullScale));
    std::memcpy(at, &pixel, sizeof(pixel));
  }
};

template <>
struct PixelTraits<Depth::k8> : IntegerPixelTraits<PF_Pixel, 255> {};

template <>
struct PixelTraits<Depth::k16> : IntegerPixelTraits<PF_Pixel16, 32768> {};

template <>
struct PixelTraits<Depth::k32> {
  using Pixel = PF_PixelFloat;
  static float alpha(const unsigned char* at) {
    Pixel pixel;
    std::memcpy(&pixel, at, sizeof(pixel));
    return aecorv::limit01(pixel.alpha);
  }
  // Written as computed: neither limited nor rounded.
  static void write(unsigned char* at, float alpha, const aecorv::ColorRGB& color) {
    Pixel pixel;
    pixel.alpha = alpha;
    pixel.red = color.r;
    pixel.green = color.g;
    pixel.blue = color.b;
    std::memcpy(at, &pixel, sizeof(pixel));
  }
};

// Input alpha when there is no input world, or one without pixels: 1 everywhere.
class NoInputAlpha {
 public:
  NoInputAlpha(const PF_EffectWorld* /*input*/, const PF_EffectWorld& /*output*/) {}
  void selectRow(A_long /*y*/) {}
  float alpha(A_long /*x*/) const { return 1.0f; }
};

// Input alpha under output pixel (x, y), read in the input's format; 0 outside the input.
template <Depth D>
class InputAlpha {
 public:
  InputAlpha(const PF_EffectWorld* input, const PF_EffectWorld& output)
      : base_(static_cast<const unsigned char*>(input->data)),
        rowBytes_(input->rowbytes),
        width_(input->width),
        height_(input->height),
        shiftX_(static_cast<int64_t>(output.origin_x) - input->origin_x),
        shiftY_(static_cast<int64_t>(output.origin_y) - input->origin_y) {}

  void selectRow(A_long y) {
    const int64_t sy = shiftY_ + y;
    row_ = (sy < 0 || sy >= height_) ? nullptr : base_ + sy * rowBytes_;
  }

  float alpha(A_long x) const {
    if (row_ == nullptr) {
      return 0.0f;
    }
    const int64_t sx = shiftX_ + x;
    if (sx < 0 || sx >= width_) {
      return 0.0f;
    }
    return PixelTraits<D>::alpha(row_ +
                                 sx * static_cast<int64_t>(sizeof(typename PixelTraits<D>::Pixel)));
  }

 private:
  const unsigned char* base_;
  int64_t rowBytes_;
  int64_t width_;
  int64_t height_;
  int64_t shiftX_;
  int64_t shiftY_;
  const unsigned char* row_ = nullptr;
};

// Layer size and downsample factors as the pixel mapping uses them.
struct Mapping {
  float layerWidth;
  float layerHeight;
  float downsampleX;
  float downsampleY;
};

Mapping mappingOf(const ACVRenderInfo& info) {
  const A_long width = info.layerWidth > 1 ? info.layerWidth : 1;
  const A_long height = info.layerHeight > 1 ? info.layerHeight : 1;
  Mapping mapping;
  mapping.layerWidth = static_cast<float>(width);
  mapping.layerHeight = static_cast<float>(height);
  mapping.downsampleX = info.downsampleX > kACVMinDownsample ? info.downsampleX : kACVMinDownsample;
  mapping.downsampleY = info.downsampleY > kACVMinDownsample ? info.downsampleY : kACVMinDownsample;
  return mapping;
}

// Origin plus index as a 32-bit integer (wrapping, never undefined), then as float.
float gridCoordinate(A_long origin, A_long index) {
  const uint32_t sum = static_cast<uint32_t>(origin) + static_cast<uint32_t>(index);
  return static_cast<float>(static_cast<int32_t>(sum));
}

template <typename Input, Depth Out>
PF_Err renderRows(const PF_InData& in_data, const PF_EffectWorld& output,
                  const PF_EffectWorld* input, const ACVRenderInfo& info, const Mapping& mapping) {
  using Writer = PixelTraits<Out>;
  constexpr int64_t kPixelSize = sizeof(typename Writer::Pixel);
  const aecorv::PointArray& points = info.points;
  const aecorv::ColorArray& colors = info.settings.colors;
  const float sigma = info.settings.blendRadius;
  const float gamma = info.settings.gamma;
  unsigned char* const base = static_cast<unsigned char*>(output.data);
  Input source(input, output);

  for (A_long y = 0; y < output.height; ++y) {
    if (y % kAbortCheckRows == 0 && in_data.inter.abort != nullptr) {
      const PF_Err err = in_data.inter.abort(in_data.effect_ref);
      if (err != PF_Err_NONE) {
        return err;
      }
    }
    const float fy = (gridCoordinate(output.origin_y, y) + 0.5f) / mapping.downsampleY;
    const float v = fy / mapping.layerHeight;
    if (output.width <= 0) {
      continue;
    }
    unsigned char* const row = base + static_cast<int64_t>(y) * output.rowbytes;
    source.selectRow(y);
    for (A_long x = 0; x < output.width; ++x) {
      float alpha = source.alpha(x);
      aecorv::ColorRGB color{0.0f, 0.0f, 0.0f, 1.0f};
      if (alpha > 0.0f) {
        const float fx = (gridCoordinate(output.origin_x, x) + 0.5f) / mapping.downsampleX;
        const float u = fx / mapping.layerWidth;
        color = aecorv::sampleGradient(aecorv::Vec2{u, v}, points, colors, sigma, gamma);
        alpha = alpha * color.a;
      }
      Writer::write(row + static_cast<int64_t>(x) * kPixelSize, alpha, color);
    }
  }
  return PF_Err_NONE;
}

template <typename Input>
PF_Err renderToOutput(Depth out, const PF_InData& in_data, const PF_EffectWorld& output,
                      const PF_EffectWorld* input, const ACVRenderInfo& info,
                      const Mapping& mapping) {
  switch (out) {
    case Depth::k32:
      return renderRows<Input, Depth::k32>(in_data, output, input, info, mapping);
    case Depth::k16:
      return renderRows<Input, Depth::k16>(in_data, output, input, info, mapping);
    case Depth::k8:
      break;
  }
  return renderRows<Input, Depth::k8>(in_data, output, input, info, mapping);
}

PF_Err renderScalar(bool hasInput, Depth in, Depth out, const PF_InData& in_data,
                    const PF_EffectWorld& output, const PF_EffectWorld* input,
                    const ACVRenderInfo& info, const Mapping& mapping) {
  if (!hasInput) {
    return renderToOutput<NoInputAlpha>(out, in_data, output, input, info, mapping);
  }
  switch (in) {
    case Depth::k32:
      return renderToOutput<InputAlpha<Depth::k32>>(out, in_data, output, input, info, mapping);
    case Depth::k16:
      return renderToOutput<InputAlpha<Depth::k16>>(out, in_data, output, input, info, mapping);
    case Depth::k8:
      break;
  }
  return renderToOutput<InputAlpha<Depth::k8>>(out, in_data, output, input, info, mapping);
}

#if CORVANE_HAS_LANES_AVX2

// The rows eight pixels at a time, in blocks of 32 rows after each abort check.
PF_Err renderLanes(aecorv::LaneExp exp, bool hasInput, Depth in, Depth out,
                   const PF_InData& in_data, const PF_EffectWorld& output,
                   const PF_EffectWorld* input, const ACVRenderInfo& info, const Mapping& mapping) {
  acvlanes::LaneFrame frame{};
  frame.output.data = static_cast<unsigned char*>(output.data);
  frame.output.rowBytes = output.rowbytes;
  frame.output.width = output.width;
  frame.output.height = output.height;
  frame.output.originX = output.origin_x;
  frame.output.originY = output.origin_y;
  frame.output.depth = out;
  if (hasInput) {
    frame.input.data = static_cast<const unsigned char*>(input->data);
    frame.input.rowBytes = input->rowbytes;
    frame.input.width = input->width;
    frame.input.height = input->height;
    frame.input.originX = input->origin_x;
    frame.input.originY = input->origin_y;
    frame.input.depth = in;
  }
  frame.layerWidth = mapping.layerWidth;
  frame.layerHeight = mapping.layerHeight;
  frame.downsampleX = mapping.downsampleX;
  frame.downsampleY = mapping.downsampleY;
  frame.terms = aecorv::gradientLaneTerms(info.points, info.settings.colors,
                                          info.settings.blendRadius, info.settings.gamma);
  frame.exp = exp;

  // Counted in 64 bits, so that a step past the last row cannot overflow.
  for (int64_t y = 0; y < output.height; y += kAbortCheckRows) {
    if (in_data.inter.abort != nullptr) {
      const PF_Err err = in_data.inter.abort(in_data.effect_ref);
      if (err != PF_Err_NONE) {
        return err;
      }
    }
    const int64_t blockEnd = y + kAbortCheckRows;
    const A_long endRow = blockEnd < output.height ? static_cast<A_long>(blockEnd) : output.height;
    acvlanes::renderLaneRows(frame, static_cast<A_long>(y), endRow);
  }
  return PF_Err_NONE;
}

#endif

PF_Err renderFormats(CpuRenderPath path, bool hasInput, Depth in, Depth out,
                     const PF_InData& in_data, const PF_EffectWorld& output,
                     const PF_EffectWorld* input, const ACVRenderInfo& info,
                     const Mapping& mapping) {
  if (path == CpuRenderPath::kBest) {
    path = bestCpuRenderPath();
  } else if (!cpuRenderPathAvailable(path)) {
    path = CpuRenderPath::kScalar;
  }
#if CORVANE_HAS_LANES_AVX2
  if (path == CpuRenderPath::kLanesVectorExp || path == CpuRenderPath::kLanesLibraryExp) {
    const aecorv::LaneExp exp = path == CpuRenderPath::kLanesVectorExp ? aecorv::LaneExp::kVector
                                                                       : aecorv::LaneExp::kLibrary;
    return renderLanes(exp, hasInput, in, out, in_data, output, input, info, mapping);
  }
#endif
  return renderScalar(hasInput, in, out, in_data, output, input, info, mapping);
}

}  // namespace

bool cpuRenderPathAvailable(CpuRenderPath path) {
  switch (path) {
    case CpuRenderPath::kBest:
    case CpuRenderPath::kScalar:
      return true;
    case CpuRenderPath::kLanesLibraryExp:
#if CORVANE_HAS_LANES_AVX2
      return aecorv::lanesSupported();
#else
      return false;
#endif
    case CpuRenderPath::kLanesVectorExp:
#if CORVANE_HAS_LANES_AVX2
      return aecorv::vectorExpMatchesLibrary();
#else
      return false;
#endif
  }
  return false;
}

CpuRenderPath bestCpuRenderPath() {
  if (cpuRenderPathAvailable(CpuRenderPath::kLanesVectorExp)) {
    return CpuRenderPath::kLanesVectorExp;
  }
  if (cpuRenderPathAvailable(CpuRenderPath::kLanesLibraryExp)) {
    return CpuRenderPath::kLanesLibraryExp;
  }
  return CpuRenderPath::kScalar;
}

PF_Err renderCpuWorld(PF_InData* in_data, PF_OutData* out_data, PF_EffectWorld* output,
                      const PF_EffectWorld* input, const ACVRenderInfo& info, CpuRenderPath path) {
  if (in_data == nullptr || output == nullptr || output->data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const bool hasInput = input != nullptr && input->data != nullptr;
  PF_PixelFormat outputFormat = PF_PixelFormat_INVALID;
  PF_PixelFormat inputFormat = PF_PixelFormat_INVALID;
  try {
    // Held for the two format queries only, and released before the first row.
    AEFX_SuiteScoper<PF_WorldSuite2> worldSuite(in_data, kPFWorldSuite, kPFWorldSuiteVersion2,
                                                out_data, kWorldSuiteErrorText);
    if (worldSuite->PF_GetPixelFormat == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    const PF_Err err = worldSuite->PF_GetPixelFormat(output, &outputFormat);
    if (err != PF_Err_NONE) {
      return err;
    }
    if (hasInput && worldSuite->PF_GetPixelFormat(input, &inputFormat) != PF_Err_NONE) {
      inputFormat = outputFormat;  // an unknown input format reads as the output's
    }
  } catch (A_Err err) {
    return err;
  }
  if (inputFormat == PF_PixelFormat_INVALID) {
    inputFormat = outputFormat;
  }

  const Mapping mapping = mappingOf(info);
  if (output->height <= 0) {
    return PF_Err_NONE;
  }
  return renderFormats(path, hasInput, depthOf(inputFormat), depthOf(outputFormat), *in_data,
                       *output, input, info, mapping);
}
