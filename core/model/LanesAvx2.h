// Lane helpers for the translation units built with -mavx2 -mfma, and for those only. The
// functions have internal linkage (an unnamed namespace), so every such unit keeps its own
// copies and none can stand in for code of the units built for the baseline processor.
#pragma once

#include <immintrin.h>

// Inlined into the loops of the lanes whatever the compiler's own weighing: GCC's and Clang's
// attribute, MSVC's keyword.
#if defined(_MSC_VER) && !defined(__clang__)
#define CORVANE_LANE_INLINE __forceinline
#else
#define CORVANE_LANE_INLINE inline __attribute__((always_inline))
#endif

namespace aecorv {
namespace lanes {
namespace {

// limit01 in every lane, in its order: the minimum instruction returns its second operand when
// the first is NaN, which is `v < 1 ? v : 1` (NaN gives 1); the maximum returns its second
// operand for equal values, which is `upper > 0 ? upper : 0` (-0 gives +0).
inline __m256 limit01(__m256 v) {
  const __m256 upper = _mm256_min_ps(v, _mm256_set1_ps(1.0f));
  return _mm256_max_ps(upper, _mm256_setzero_ps());
}

// Lanes where a > b, false for NaN, as the scalar `a > b`.
inline __m256 greater(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }

// Lanes where a < b, false for NaN, as the scalar `a < b`.
inline __m256 less(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }

// Lanes where a <= b, false for NaN, as the scalar `a <= b`.
inline __m256 lessOrEqual(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }

// `condition ? ifTrue : ifFalse` per lane, copying the bits of the value chosen.
inline __m256 select(__m256 condition, __m256 ifTrue, __m256 ifFalse) {
  return _mm256_blendv_ps(ifFalse, ifTrue, condition);
}

}  // namespace
}  // namespace lanes
}  // namespace aecorv
