// The gradient sampler and the exponential over eight lanes with AVX2 and FMA, for the
// translation units built with -mavx2 -mfma and for those only: everything here has internal
// linkage (an unnamed namespace), so each such unit inlines its own copies into its loops and
// none can stand in for code of the units built for the baseline processor.
//
// Each lane repeats the steps of sampleGradient in the same order, one rounded operation per
// step; see LanesAvx2.h for the comparisons, the selections and limit01.
#pragma once

#include <immintrin.h>

#include "model/GradientLanes.h"
#include "model/LanesAvx2.h"

namespace aecorv {
namespace lanes {
namespace {

static_assert(kLanePoints == kLaneCount, "one register holds one channel of every point");

constexpr float kLargestFinite = 3.40282347e38f;  // 0x7F7FFFFF
constexpr float kVanished = 1e-20f;               // 9.99999968e-21, 0x1E3CE508

// ---- The exponential ---------------------------------------------------------------------
//
// glibc's expf as its FMA build computes it, four lanes at a time in double precision:
// x · 32/ln 2 = k + r with k rounded to the nearest integer, 2^(k/32) from a table of
// 2^(i/32), and exp(x) = 2^(k/32) · (1 + c2·r + r²·(c1 + c0·r)) rounded once to float. The
// multiplies and adds are fused exactly where that build fuses them.

// 2^(i/32) rounded to double, with i << 47 subtracted from its bits: adding k << 47 to the
// entry of k mod 32 gives the bits of 2^(k/32).
alignas(32) constexpr long long kExp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
constexpr double kInvLn2N = 0x1.71547652b82fep5;  // 32 / ln 2
constexpr double kRoundShift = 0x1.8p52;          // adding it rounds to an integer
constexpr double kC0 = 0x1.c6af84b912394p-20;     // the polynomial in r, for 2^(r/32)
constexpr double kC1 = 0x1.ebfce50fac4f3p-13;
constexpr double kC2 = 0x1.62e42ff0c52d6p-6;

// The library's limits, as floats: above kOverflow the result is infinite, below kUnderflow
// it is 0 and below kMayUnderflow the smallest subnormal.
constexpr float kOverflow = 0x1.62e42ep6f;       // 88.7228317, log(2^128)
constexpr float kUnderflow = -0x1.9fe368p6f;     // -103.972076, log(2^-150)
constexpr float kMayUnderflow = -0x1.9d1d9ep6f;  // -103.278923, log(2^-149)

// The table entries of k mod 32 for four lanes, where k is held in the low bits of `shifted`:
// four scalar loads from the table, which are faster than a gather on many processors.
inline __m256i tableEntries(__m256d shifted) {
  alignas(32) long long index[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(index),
                     _mm256_and_si256(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(31)));
  return _mm256_setr_epi64x(kExp2Table[index[0]], kExp2Table[index[1]], kExp2Table[index[2]],
                            kExp2Table[index[3]]);
}

// The normal range in four lanes of doubles, rounded to four floats.
CORVANE_LANE_INLINE __m128 expFourLanes(__m256d xd) {
  const __m256d invLn2N = _mm256_set1_pd(kInvLn2N);
  const __m256d roundShift = _mm256_set1_pd(kRoundShift);

  // k = round(x · 32/ln 2) by adding and subtracting 1.5 · 2^52, the product fused into the
  // addition; r = x · 32/ln 2 − k, the product fused into the subtraction.
  const __m256d shifted = _mm256_fmadd_pd(invLn2N, xd, roundShift);
  const __m256d kd = _mm256_sub_pd(shifted, roundShift);
  const __m256d r = _mm256_fmsub_pd(invLn2N, xd, kd);

  // s = 2^(k/32): the table entry of k mod 32 plus k << 47 (k as the bits of `shifted`).
  const __m256i k = _mm256_castpd_si256(shifted);
  const __m256i sBits = _mm256_add_epi64(tableEntries(shifted), _mm256_slli_epi64(k, 47));
  const __m256d s = _mm256_castsi256_pd(sBits);

  // y = s · (z · r² + (c2 · r + 1)) with z = c0 · r + c1, rounded once to float.
  const __m256d z = _mm256_fmadd_pd(_mm256_set1_pd(kC0), r, _mm256_set1_pd(kC1));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d linear = _mm256_fmadd_pd(_mm256_set1_pd(kC2), r, _mm256_set1_pd(1.0));
  const __m256d poly = _mm256_fmadd_pd(z, r2, linear);
  return _mm256_cvtpd_ps(_mm256_mul_pd(poly, s));
}

// The normal range in eight lanes, as two groups of four doubles.
CORVANE_LANE_INLINE __m256 expNormal(__m256 x) {
  const __m128 low = expFourLanes(_mm256_cvtps_pd(_mm256_castps256_ps128(x)));
  const __m128 high = expFourLanes(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)));
  return _mm256_set_m128(high, low);
}

// expf in eight lanes.
CORVANE_LANE_INLINE __m256 expLanes(__m256 x, const ExpLimitResults& limits) {
  // The library's special cases all have |x| >= 88 or x not a number. Such lanes are rare in a
  // frame; without them the normal range is all there is.
  const __m256i bits = _mm256_castps_si256(x);
  const __m256i absBits = _mm256_and_si256(bits, _mm256_set1_epi32(0x7fffffff));
  const __m256i large = _mm256_cmpgt_epi32(absBits, _mm256_set1_epi32(0x42afffff));
  if (_mm256_testz_si256(large, large)) {
    return expNormal(x);
  }

  // The special cases in the library's order: -inf gives 0, not a number or +inf gives x + x,
  // x > kOverflow the overflow result, x < kUnderflow the underflow result, x < kMayUnderflow
  // the smallest subnormal (the results as formed at run time).
  const __m256 minusInfinity = _mm256_castsi256_ps(
      _mm256_cmpeq_epi32(bits, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
  const __m256 notFinite =
      _mm256_castsi256_ps(_mm256_cmpgt_epi32(absBits, _mm256_set1_epi32(0x7f7fffff)));
  const __m256 overflow = lanes::greater(x, _mm256_set1_ps(kOverflow));
  const __m256 underflow = lanes::less(x, _mm256_set1_ps(kUnderflow));
  const __m256 mayUnderflow = lanes::less(x, _mm256_set1_ps(kMayUnderflow));

  // The lanes of special cases evaluate the normal range at 0 instead of x, so that none meets
  // the slow subnormal or overflowing intermediates that such an x would give; the others,
  // from 88 up to the limits, are normal.
  const __m256 special = _mm256_or_ps(_mm256_or_ps(notFinite, overflow), mayUnderflow);
  __m256 y = expNormal(_mm256_andnot_ps(special, x));

  // From the last case to the first, so that the first one that holds stays.
  y = lanes::select(mayUnderflow, _mm256_set1_ps(limits.mayUnderflow), y);
  y = lanes::select(underflow, _mm256_set1_ps(limits.underflow), y);
  y = lanes::select(overflow, _mm256_set1_ps(limits.overflow), y);
  y = lanes::select(notFinite, _mm256_add_ps(x, x), y);
  y = lanes::select(minusInfinity, _mm256_setzero_ps(), y);
  return y;
}

// ---- The sampler ---------------------------------------------------------------------------

// A colour in eight lanes.
struct ColorLanes {
  __m256 r;
  __m256 g;
  __m256 b;
  __m256 a;
};

// Inlined into the sampler's loop, which then calls no function and keeps its sums in
// registers.
struct VectorExp {
  ExpLimitResults limits;
  CORVANE_LANE_INLINE __m256 operator()(__m256 x) const { return expLanes(x, limits); }
};

// expf of the maths library, lane after lane, called as the scalar code calls it
// (libraryExpf, GradientLanes.h). MSVC is told not to turn the loop into a call of a vector
// exponential of its own, whose bits would not be expf's.
struct LibraryExp {
  __m256 operator()(__m256 x) const {
    alignas(32) float values[kLaneCount];
    _mm256_store_ps(values, x);
#if defined(_MSC_VER) && !defined(__clang__)
#pragma loop(no_vector)
#endif
    for (float& value : values) {
      value = libraryExpf(value);
    }
    return _mm256_load_ps(values);
  }
};

// sampleGradient in eight lanes at the positions (u, v).
template <typename Exp>
CORVANE_LANE_INLINE ColorLanes sampleLanes(const GradientLaneTerms& terms, __m256 u, __m256 v,
                                           Exp exp) {
  const __m256 s2 = _mm256_set1_ps(terms.s2);
  const __m256 safeGamma = _mm256_set1_ps(terms.safeGamma);
  const __m256 signBit = _mm256_set1_ps(-0.0f);

  // The nearest point's index per lane; its colour is looked up once, after the loop.
  __m256i nearestIndex = _mm256_setzero_si256();
  __m256 nearestDist2 = _mm256_set1_ps(kLargestFinite);

  __m256 accumR = _mm256_setzero_ps();
  __m256 accumG = _mm256_setzero_ps();
  __m256 accumB = _mm256_setzero_ps();
  __m256 alphaWeightedSum = _mm256_setzero_ps();
  __m256 wsum = _mm256_setzero_ps();

  // First the distances, the nearest point and the exponents of all eight points, then their
  // weights, then the sums in point order: three loops whose steps for one point are those of
  // sampleGradient, in its order, while the eight exponentials can overlap.
  __m256 exponent[kLanePoints];
  for (int i = 0; i < kLanePoints; ++i) {
    const __m256 dx = _mm256_sub_ps(u, _mm256_set1_ps(terms.pointX[i]));
    const __m256 dy = _mm256_sub_ps(v, _mm256_set1_ps(terms.pointY[i]));
    const __m256 dx2 = _mm256_mul_ps(dx, dx);
    const __m256 dy2 = _mm256_mul_ps(dy, dy);
    const __m256 dist2 = _mm256_add_ps(dx2, dy2);

    // Strict: a tie keeps the lower index, a NaN distance never wins.
    const __m256 nearer = lanes::less(dist2, nearestDist2);
    nearestDist2 = lanes::select(nearer, dist2, nearestDist2);
    nearestIndex = _mm256_castps_si256(lanes::select(
        nearer, _mm256_castsi256_ps(_mm256_set1_epi32(i)), _mm256_castsi256_ps(nearestIndex)));

    const __m256 negatedDist2 = _mm256_xor_ps(dist2, signBit);
    const __m256 scaledDist2 = _mm256_div_ps(negatedDist2, s2);
    exponent[i] = _mm256_mul_ps(scaledDist2, safeGamma);
  }

  __m256 w[kLanePoints];
  for (int i = 0; i < kLanePoints; ++i) {
    w[i] = exp(exponent[i]);
  }

  for (int i = 0; i < kLanePoints; ++i) {
    const __m256 premultipliedWeight = _mm256_mul_ps(_mm256_set1_ps(terms.colorAlpha[i]), w[i]);

    accumR =
        _mm256_add_ps(accumR, _mm256_mul_ps(_mm256_set1_ps(terms.red[i]), premultipliedWeight));
    accumG =
        _mm256_add_ps(accumG, _mm256_mul_ps(_mm256_set1_ps(terms.green[i]), premultipliedWeight));
    accumB =
        _mm256_add_ps(accumB, _mm256_mul_ps(_mm256_set1_ps(terms.blue[i]), premultipliedWeight));
    alphaWeightedSum = _mm256_add_ps(alphaWeightedSum, premultipliedWeight);
    wsum = _mm256_add_ps(wsum, w[i]);
  }

  // The nearest colour as stored: the eight points' channels fill one register each, and the
  // index picks the lane (copying its bits).
  const __m256 nearestR = _mm256_permutevar8x32_ps(_mm256_loadu_ps(terms.red), nearestIndex);
  const __m256 nearestG = _mm256_permutevar8x32_ps(_mm256_loadu_ps(terms.green), nearestIndex);
  const __m256 nearestB = _mm256_permutevar8x32_ps(_mm256_loadu_ps(terms.blue), nearestIndex);
  const __m256 nearestA = _mm256_permutevar8x32_ps(_mm256_loadu_ps(terms.opacity), nearestIndex);

  // The weighted means; then, where weights remain but none carries opacity, the nearest
  // colour with alpha 0; then, where every weight has vanished, the nearest colour as stored.
  const __m256 vanished = _mm256_set1_ps(kVanished);
  const __m256 noWeight = lanes::lessOrEqual(wsum, vanished);
  const __m256 noOpacity = lanes::lessOrEqual(alphaWeightedSum, vanished);

  __m256 r = lanes::limit01(_mm256_div_ps(accumR, alphaWeightedSum));
  __m256 g = lanes::limit01(_mm256_div_ps(accumG, alphaWeightedSum));
  __m256 b = lanes::limit01(_mm256_div_ps(accumB, alphaWeightedSum));
  __m256 a = lanes::limit01(_mm256_div_ps(alphaWeightedSum, wsum));

  r = lanes::select(noOpacity, nearestR, r);
  g = lanes::select(noOpacity, nearestG, g);
  b = lanes::select(noOpacity, nearestB, b);
  a = lanes::select(noOpacity, _mm256_setzero_ps(), a);

  return ColorLanes{lanes::select(noWeight, nearestR, r), lanes::select(noWeight, nearestG, g),
                    lanes::select(noWeight, nearestB, b), lanes::select(noWeight, nearestA, a)};
}

}  // namespace
}  // namespace lanes
}  // namespace aecorv
