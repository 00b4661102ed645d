// The gradient sampler and the exponential over eight lanes with AVX2 and FMA
// (GradientLanesAvx2.h), for callers that pass the lanes as arrays.
//
// This file alone is compiled with -mavx2 -mfma (MSVC: /arch:AVX2), and like the rest of the model
// without contraction: a fused multiply-add appears only where an intrinsic asks for it. It is
// entered only after lanesSupported(), and it includes no header whose inline functions other
// translation units share (see GradientLanes.h).
//
// A universal macOS build compiles it for arm64 too, where it is empty: the build passes the
// AVX2 flags to the x86_64 compile alone.
#if defined(__x86_64__) || defined(_M_X64)

#if defined(_MSC_VER) && !defined(__clang__)
// No fused multiply-add but those the intrinsics ask for, in the lanes' inline functions too:
// MSVC 2022 contracts none under /fp:precise anyway; compilers before it did under /arch:AVX2.
#pragma fp_contract(off)
#endif

#include "model/GradientLanesAvx2.h"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "model/GradientLanes.h"

namespace aecorv {

void sampleGradientLanes(const GradientLaneTerms& terms, const float u[kLaneCount],
                         const float v[kLaneCount], LaneExp exp, GradientLaneSamples* out) {
  const __m256 uLanes = _mm256_loadu_ps(u);
  const __m256 vLanes = _mm256_loadu_ps(v);
  const lanes::ColorLanes color =
      exp == LaneExp::kVector
          ? lanes::sampleLanes(terms, uLanes, vLanes, lanes::VectorExp{terms.expLimits})
          : lanes::sampleLanes(terms, uLanes, vLanes, lanes::LibraryExp{});
  _mm256_store_ps(out->r, color.r);
  _mm256_store_ps(out->g, color.g);
  _mm256_store_ps(out->b, color.b);
  _mm256_store_ps(out->a, color.a);
}

void vectorExpf(const float* x, float* y, std::size_t count) {
  const ExpLimitResults limits = expLimitResults();
  std::size_t i = 0;
  for (; i + kLaneCount <= count; i += kLaneCount) {
    _mm256_storeu_ps(y + i, lanes::expLanes(_mm256_loadu_ps(x + i), limits));
  }
  if (i < count) {
    const std::size_t rest = count - i;
    alignas(32) float in[kLaneCount] = {};
    alignas(32) float result[kLaneCount];
    std::memcpy(in, x + i, rest * sizeof(float));
    _mm256_store_ps(result, lanes::expLanes(_mm256_load_ps(in), limits));
    std::memcpy(y + i, result, rest * sizeof(float));
  }
}

}  // namespace aecorv

#endif  // x86-64
