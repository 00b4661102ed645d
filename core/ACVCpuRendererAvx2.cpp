// The CPU renderer's rows eight pixels at a time with AVX2: the input alphas, the pixel
// mapping, the gradient (the lanes of model/GradientLanesAvx2.h), the alpha product and the
// quantised or float output of eight neighbouring pixels at once, with the bits the scalar rows
// of ACVCpuRenderer.cpp give. The last pixels of a row, fewer than eight, run as a group of
// eight whose extra lanes are neither read nor written.
//
// This file alone is compiled with -mavx2 -mfma (MSVC: /arch:AVX2) and without contraction; it
// is entered only after aecorv::lanesSupported() and includes no header with shared inline
// functions (see ACVCpuLanes.h).
//
// A universal macOS build compiles it for arm64 too, where it is empty: the build passes the
// AVX2 flags to the x86_64 compile alone.
#if defined(__x86_64__) || defined(_M_X64)

#if defined(_MSC_VER) && !defined(__clang__)
// No fused multiply-add but those the intrinsics ask for, in the lanes' inline functions too:
// MSVC 2022 contracts none under /fp:precise anyway; compilers before it did under /arch:AVX2.
#pragma fp_contract(off)
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ACVCpuLanes.h"
#include "model/GradientLanes.h"
#include "model/GradientLanesAvx2.h"
#include "model/LanesAvx2.h"

namespace acvlanes {
namespace {

using aecorv::kLaneCount;
namespace lanes = aecorv::lanes;

// Origin plus index as a 32-bit integer (wrapping, never undefined), then as float: the
// scalar rows' grid coordinate.
float gridCoordinate(int32_t origin, int32_t index) {
  const uint32_t sum = static_cast<uint32_t>(origin) + static_cast<uint32_t>(index);
  return static_cast<float>(static_cast<int32_t>(sum));
}

// The same for the eight pixels from `index` on: the lane offsets are added as 32-bit integers,
// wrapping alike, and converted with the same rounding.
__m256 gridCoordinates(int32_t origin, int32_t index) {
  const uint32_t sum = static_cast<uint32_t>(origin) + static_cast<uint32_t>(index);
  const __m256i first = _mm256_set1_epi32(static_cast<int32_t>(sum));
  const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_cvtepi32_ps(_mm256_add_epi32(first, offsets));
}

// Lanes below `count`.
__m256 firstLanes(int count) {
  const __m256i offsets = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), offsets));
}

constexpr int64_t pixelSize(PixelDepth depth) {
  return depth == PixelDepth::k32 ? 16 : depth == PixelDepth::k16 ? 8 : 4;
}

// ---- Input alpha ---------------------------------------------------------------------------

// No input world, or one without pixels: alpha 1 under every pixel.
class NoInputAlphas {
 public:
  explicit NoInputAlphas(const LaneFrame& /*frame*/) {}
  void selectRow(int32_t /*y*/) {}
  __m256 alphas(int32_t /*x*/, int count) const {
    return _mm256_and_ps(firstLanes(count), _mm256_set1_ps(1.0f));
  }
};

// The input's alpha under the pixels x .. x + count - 1 of the selected row, read in the input's
// format; 0 outside the input and in the lanes from `count` on.
template <PixelDepth D>
class InputAlphas {
 public:
  explicit InputAlphas(const LaneFrame& frame)
      : base_(frame.input.data),
        rowBytes_(frame.input.rowBytes),
        width_(frame.input.width),
        height_(frame.input.height),
        shiftX_(static_cast<int64_t>(frame.output.originX) - frame.input.originX),
        shiftY_(static_cast<int64_t>(frame.output.originY) - frame.input.originY) {}

  void selectRow(int32_t y) {
    const int64_t sy = shiftY_ + y;
    row_ = (sy < 0 || sy >= height_) ? nullptr : base_ + sy * rowBytes_;
  }

  __m256 alphas(int32_t x, int count) const {
    if (row_ == nullptr) {
      return _mm256_setzero_ps();
    }
    const int64_t first = shiftX_ + x;
    if (count == kLaneCount && first >= 0 && first + kLaneCount <= width_) {
      return toAlpha(eightAlphas(row_ + first * pixelSize(D)));
    }
    // The alpha channel (the first) of each pixel inside the input; 0 elsewhere.
    alignas(32) Raw stored[kLaneCount] = {};
    for (int lane = 0; lane < count; ++lane) {
      const int64_t sx = shiftX_ + x + lane;
      if (sx >= 0 && sx < width_) {
        Channel value;
        std::memcpy(&value, row_ + sx * pixelSize(D), sizeof(value));
        stored[lane] = static_cast<Raw>(value);
      }
    }
    return toAlpha(loadStored(stored));
  }

 private:
  using Channel = std::conditional_t<D == PixelDepth::k8, uint8_t,
                                     std::conditional_t<D == PixelDepth::k16, uint16_t, float>>;
  using Raw = std::conditional_t<D == PixelDepth::k32, float, int32_t>;

  // The stored values as 32-bit lanes: integers, or the bits of floats.
  static __m256i loadStored(const Raw* stored) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(stored));
  }

  // The alpha channels of eight neighbouring pixels from `at` on, in lane order.
  static __m256i eightAlphas(const unsigned char* at) {
    if constexpr (D == PixelDepth::k32) {
      // Two pixels to a register; alpha is the first float of each half.
      const __m256 p01 = _mm256_loadu_ps(reinterpret_cast<const float*>(at));
      const __m256 p23 = _mm256_loadu_ps(reinterpret_cast<const float*>(at + 32));
      const __m256 p45 = _mm256_loadu_ps(reinterpret_cast<const float*>(at + 64));
      const __m256 p67 = _mm256_loadu_ps(reinterpret_cast<const float*>(at + 96));
      const __m256 a0213 = _mm256_unpacklo_ps(p01, p23);  // alphas 0, 2 | 1, 3 (and reds)
      const __m256 a4657 = _mm256_unpacklo_ps(p45, p67);  // alphas 4, 6 | 5, 7
      const __m256 evenOdd = _mm256_shuffle_ps(a0213, a4657, _MM_SHUFFLE(1, 0, 1, 0));
      return _mm256_castps_si256(
          _mm256_permutevar8x32_ps(evenOdd, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
    } else if constexpr (D == PixelDepth::k16) {
      // Four pixels to a register; alpha is the low half of each pixel's first 32 bits.
      const __m256 p0123 = _mm256_loadu_ps(reinterpret_cast<const float*>(at));
      const __m256 p4567 = _mm256_loadu_ps(reinterpret_cast<const float*>(at + 32));
      const __m256 firsts = _mm256_shuffle_ps(p0123, p4567, _MM_SHUFFLE(2, 0, 2, 0));
      const __m256i ordered = _mm256_permute4x64_epi64(_mm256_castps_si256(firsts), 0xd8);
      return _mm256_and_si256(ordered, _mm256_set1_epi32(0xffff));
    } else {
      // Eight pixels in one register; alpha is the low byte of each.
      const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      return _mm256_and_si256(pixels, _mm256_set1_epi32(0xff));
    }
  }

  // Integer formats: the value divided by full scale, not limited (a 16-bit value above 32768
  // reads above 1). Float: limited to 0..1, NaN counting as 1.
  static __m256 toAlpha(__m256i stored) {
    if constexpr (D == PixelDepth::k32) {
      return lanes::limit01(_mm256_castsi256_ps(stored));
    } else {
      const float fullScale = D == PixelDepth::k16 ? 32768.0f : 255.0f;
      return _mm256_div_ps(_mm256_cvtepi32_ps(stored), _mm256_set1_ps(fullScale));
    }
  }

  const unsigned char* base_;
  int64_t rowBytes_;
  int64_t width_;
  int64_t height_;
  int64_t shiftX_;
  int64_t shiftY_;
  const unsigned char* row_ = nullptr;
};

// ---- Output --------------------------------------------------------------------------------

// lroundf(limit01(v) × fullScale) in every lane. The scaled value lies in 0..fullScale, where
// rounding half away from zero is the truncation plus one when the fraction dropped (an exact
// difference) is at least one half.
__m256i quantize(__m256 value, float fullScale) {
  const __m256 scaled = _mm256_mul_ps(lanes::limit01(value), _mm256_set1_ps(fullScale));
  const __m256 whole = _mm256_round_ps(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256 fraction = _mm256_sub_ps(scaled, whole);
  const __m256 roundUp = _mm256_cmp_ps(fraction, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
  const __m256 rounded = _mm256_add_ps(whole, _mm256_and_ps(roundUp, _mm256_set1_ps(1.0f)));
  return _mm256_cvttps_epi32(rounded);
}

// Writes eight pixels from `at` on, channels alpha, red, green, blue.
template <PixelDepth D>
void writeEightPixels(unsigned char* at, __m256 alpha, __m256 red, __m256 green, __m256 blue) {
  if constexpr (D == PixelDepth::k32) {
    // Written as computed: neither limited nor rounded. A 4 x 8 transposition.
    const __m256 ar0145 = _mm256_unpacklo_ps(alpha, red);   // a r of pixels 0, 1 | 4, 5
    const __m256 ar2367 = _mm256_unpackhi_ps(alpha, red);   // a r of pixels 2, 3 | 6, 7
    const __m256 gb0145 = _mm256_unpacklo_ps(green, blue);  // g b of pixels 0, 1 | 4, 5
    const __m256 gb2367 = _mm256_unpackhi_ps(green, blue);  // g b of pixels 2, 3 | 6, 7
    const __m256 p04 = _mm256_shuffle_ps(ar0145, gb0145, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p15 = _mm256_shuffle_ps(ar0145, gb0145, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 p26 = _mm256_shuffle_ps(ar2367, gb2367, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 p37 = _mm256_shuffle_ps(ar2367, gb2367, _MM_SHUFFLE(3, 2, 3, 2));
    float* const out = reinterpret_cast<float*>(at);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(p04, p15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(p26, p37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(p04, p15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(p26, p37, 0x31));
  } else if constexpr (D == PixelDepth::k16) {
    // Alpha and red in the first 32 bits of a pixel, green and blue in the second (low half
    // first in memory).
    const __m256i ar =
        _mm256_or_si256(quantize(alpha, 32768.0f), _mm256_slli_epi32(quantize(red, 32768.0f), 16));
    const __m256i gb =
        _mm256_or_si256(quantize(green, 32768.0f), _mm256_slli_epi32(quantize(blue, 32768.0f), 16));
    const __m256i p0145 = _mm256_unpacklo_epi32(ar, gb);
    const __m256i p2367 = _mm256_unpackhi_epi32(ar, gb);
    __m256i* const out = reinterpret_cast<__m256i*>(at);
    _mm256_storeu_si256(out, _mm256_permute2x128_si256(p0145, p2367, 0x20));
    _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(p0145, p2367, 0x31));
  } else {
    // One byte per channel, alpha lowest (first in memory).
    const __m256i ar =
        _mm256_or_si256(quantize(alpha, 255.0f), _mm256_slli_epi32(quantize(red, 255.0f), 8));
    const __m256i gb = _mm256_or_si256(_mm256_slli_epi32(quantize(green, 255.0f), 16),
                                       _mm256_slli_epi32(quantize(blue, 255.0f), 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_or_si256(ar, gb));
  }
}

// Writes pixels 0 .. count - 1 from `at` on, channels alpha, red, green, blue.
template <PixelDepth D>
void writePixels(unsigned char* at, int count, __m256 alpha, __m256 red, __m256 green,
                 __m256 blue) {
  if (count == kLaneCount) {
    writeEightPixels<D>(at, alpha, red, green, blue);
    return;
  }
  if constexpr (D == PixelDepth::k32) {
    // Written as computed: neither limited nor rounded.
    alignas(32) float channels[4][kLaneCount];
    _mm256_store_ps(channels[0], alpha);
    _mm256_store_ps(channels[1], red);
    _mm256_store_ps(channels[2], green);
    _mm256_store_ps(channels[3], blue);
    for (int lane = 0; lane < count; ++lane) {
      const float pixel[4] = {channels[0][lane], channels[1][lane], channels[2][lane],
                              channels[3][lane]};
      std::memcpy(at + lane * pixelSize(D), pixel, sizeof(pixel));
    }
  } else {
    using Channel = std::conditional_t<D == PixelDepth::k16, uint16_t, uint8_t>;
    const float fullScale = D == PixelDepth::k16 ? 32768.0f : 255.0f;
    alignas(32) int32_t channels[4][kLaneCount];
    _mm256_store_si256(reinterpret_cast<__m256i*>(channels[0]), quantize(alpha, fullScale));
    _mm256_store_si256(reinterpret_cast<__m256i*>(channels[1]), quantize(red, fullScale));
    _mm256_store_si256(reinterpret_cast<__m256i*>(channels[2]), quantize(green, fullScale));
    _mm256_store_si256(reinterpret_cast<__m256i*>(channels[3]), quantize(blue, fullScale));
    for (int lane = 0; lane < count; ++lane) {
      const Channel pixel[4] = {
          static_cast<Channel>(channels[0][lane]), static_cast<Channel>(channels[1][lane]),
          static_cast<Channel>(channels[2][lane]), static_cast<Channel>(channels[3][lane])};
      std::memcpy(at + lane * pixelSize(D), pixel, sizeof(pixel));
    }
  }
}

// ---- Rows ----------------------------------------------------------------------------------

template <typename Exp>
Exp makeExp(const aecorv::GradientLaneTerms& terms) {
  if constexpr (std::is_same_v<Exp, lanes::VectorExp>) {
    return Exp{terms.expLimits};
  } else {
    return Exp{};
  }
}

template <typename Exp, typename Input, PixelDepth Out>
void renderRows(const LaneFrame& frame, int32_t firstRow, int32_t endRow) {
  const OutputRows& output = frame.output;
  if (output.width <= 0) {
    return;
  }
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 downsampleX = _mm256_set1_ps(frame.downsampleX);
  const __m256 layerWidth = _mm256_set1_ps(frame.layerWidth);
  const Exp exp = makeExp<Exp>(frame.terms);
  Input source(frame);

  for (int32_t y = firstRow; y < endRow; ++y) {
    const float fy = (gridCoordinate(output.originY, y) + 0.5f) / frame.downsampleY;
    const float v = fy / frame.layerHeight;
    const __m256 vLanes = _mm256_set1_ps(v);
    unsigned char* const row = output.data + static_cast<int64_t>(y) * output.rowBytes;
    source.selectRow(y);

    int count = kLaneCount;
    for (int32_t x = 0; x < output.width; x += count) {
      const int32_t left = output.width - x;
      count = left < kLaneCount ? static_cast<int>(left) : kLaneCount;
      __m256 alpha = source.alphas(x, count);
      __m256 red = _mm256_setzero_ps();
      __m256 green = _mm256_setzero_ps();
      __m256 blue = _mm256_setzero_ps();
      // Where the input alpha is 0 the gradient is not needed and the colour stays 0.
      const __m256 covered = lanes::greater(alpha, _mm256_setzero_ps());
      if (_mm256_movemask_ps(covered) != 0) {
        const __m256 fx =
            _mm256_div_ps(_mm256_add_ps(gridCoordinates(output.originX, x), half), downsampleX);
        const __m256 uLanes = _mm256_div_ps(fx, layerWidth);
        const lanes::ColorLanes color = lanes::sampleLanes(frame.terms, uLanes, vLanes, exp);
        red = lanes::select(covered, color.r, red);
        green = lanes::select(covered, color.g, green);
        blue = lanes::select(covered, color.b, blue);
        alpha = lanes::select(covered, _mm256_mul_ps(alpha, color.a), alpha);
      }
      writePixels<Out>(row + static_cast<int64_t>(x) * pixelSize(Out), count, alpha, red, green,
                       blue);
    }
  }
}

template <typename Exp, typename Input>
void renderToOutput(const LaneFrame& frame, int32_t firstRow, int32_t endRow) {
  switch (frame.output.depth) {
    case PixelDepth::k32:
      return renderRows<Exp, Input, PixelDepth::k32>(frame, firstRow, endRow);
    case PixelDepth::k16:
      return renderRows<Exp, Input, PixelDepth::k16>(frame, firstRow, endRow);
    case PixelDepth::k8:
      break;
  }
  return renderRows<Exp, Input, PixelDepth::k8>(frame, firstRow, endRow);
}

template <typename Exp>
void renderFromInput(const LaneFrame& frame, int32_t firstRow, int32_t endRow) {
  if (frame.input.data == nullptr) {
    return renderToOutput<Exp, NoInputAlphas>(frame, firstRow, endRow);
  }
  switch (frame.input.depth) {
    case PixelDepth::k32:
      return renderToOutput<Exp, InputAlphas<PixelDepth::k32>>(frame, firstRow, endRow);
    case PixelDepth::k16:
      return renderToOutput<Exp, InputAlphas<PixelDepth::k16>>(frame, firstRow, endRow);
    case PixelDepth::k8:
      break;
  }
  return renderToOutput<Exp, InputAlphas<PixelDepth::k8>>(frame, firstRow, endRow);
}

}  // namespace

// One instance of the rows per exponential, input format and output format (2 x 4 x 3).
void renderLaneRows(const LaneFrame& frame, int32_t firstRow, int32_t endRow) {
  if (frame.exp == aecorv::LaneExp::kVector) {
    return renderFromInput<lanes::VectorExp>(frame, firstRow, endRow);
  }
  return renderFromInput<lanes::LibraryExp>(frame, firstRow, endRow);
}

}  // namespace acvlanes

#endif  // x86-64
