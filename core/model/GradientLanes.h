// The gradient sampler eight positions at a time: lane i of every result has exactly the bits
// that sampleGradient gives for position i, NaN, infinite and huge settings included.
//
// The lanes run on x86-64 processors with AVX2 and FMA (chosen at run time); elsewhere
// lanesSupported() is false and the callers keep to the scalar code. The exponential is either
// the maths library's expf, called lane by lane, or a vector exponential that repeats the
// library's own evaluation and is used only where vectorExpMatchesLibrary() says so.
//
// This header holds plain data and declarations only: it is included by the translation units
// built for AVX2, which must not emit copies of inline functions shared with the rest of the
// program.
#pragma once

#include <cstddef>

// Whether this translation unit's code has the lanes: the build enables them
// (CORVANE_LANES_AVX2) and the code is compiled for x86-64. A universal macOS build compiles
// every source for arm64 as well, where the scalar stand-ins below take their place.
#if CORVANE_LANES_AVX2 && (defined(__x86_64__) || defined(_M_X64))
#define CORVANE_HAS_LANES_AVX2 1
#else
#define CORVANE_HAS_LANES_AVX2 0
#endif

namespace aecorv {

inline constexpr int kLaneCount = 8;
inline constexpr int kLanePoints = 8;  // kPointCount of the model

// What expf returns beyond its limits. The library forms these values at run time as squares
// of constants, under the calling thread's floating-point modes (a flush-to-zero mode turns the
// smallest subnormal into 0); expLimitResults() forms them the same way.
struct ExpLimitResults {
  float overflow;      // x above log(2^128): infinity
  float underflow;     // x below log(2^-150): 0
  float mayUnderflow;  // x below log(2^-149): the smallest subnormal
};
ExpLimitResults expLimitResults();

// The per-frame part of sampleGradient, made by gradientLaneTerms (GradientModel.h): the
// points and colours as stored, each opacity limited to 0..1, the floored sigma squared and the
// floored gamma, the exponential's limit results; sigma and gamma as given serve builds without
// the lanes.
struct GradientLaneTerms {
  float pointX[kLanePoints];
  float pointY[kLanePoints];
  float red[kLanePoints];
  float green[kLanePoints];
  float blue[kLanePoints];
  float opacity[kLanePoints];     // as stored: the nearest-point fallback returns it
  float colorAlpha[kLanePoints];  // limit01(opacity)
  float s2;
  float safeGamma;
  ExpLimitResults expLimits;
  float sigma;
  float gamma;
};

// Eight samples, channel by channel.
struct GradientLaneSamples {
  alignas(32) float r[kLaneCount];
  alignas(32) float g[kLaneCount];
  alignas(32) float b[kLaneCount];
  alignas(32) float a[kLaneCount];
};

// The exponential of the lanes.
enum class LaneExp {
  kLibrary,  // expf of the maths library, one lane after the other
  kVector,   // the vector exponential: equal to expf only where vectorExpMatchesLibrary()
};

// True when this build has the lanes and the processor runs them (AVX2 and FMA).
bool lanesSupported();

// True when the lanes are supported, the maths library is the one whose expf the vector
// exponential repeats (glibc, whose FMA build runs on such processors), the process calls that
// library's expf (no other expf stands in front of it) and a check made once per process finds
// the two equal on a spread of inputs. The full comparison over every float is
// a test of its own.
bool vectorExpMatchesLibrary();

// sampleGradient at the eight positions (u[i], v[i]). Without lanesSupported() every lane is
// sampled by sampleGradient itself.
void sampleGradientLanes(const GradientLaneTerms& terms, const float u[kLaneCount],
                         const float v[kLaneCount], LaneExp exp, GradientLaneSamples* out);

// expf of the maths library, called as the scalar code calls it (std::exp of a float) from a
// unit compiled for the baseline processor: the lanes' LaneExp::kLibrary calls it, so that its
// bits are those of sampleGradient whatever a compiler makes of expf in a unit built for AVX2.
float libraryExpf(float x);

// The vector exponential over `count` floats (any count, any alignment). Without
// lanesSupported() it is expf.
void vectorExpf(const float* x, float* y, std::size_t count);

namespace detail {

// The check behind vectorExpMatchesLibrary, for a given candidate over `count` floats: compares
// it with expf on the special values, on inputs that tell apart the library's builds with and
// without fused multiply-adds, and on a stride through all 2^32 bit patterns.
using ExpCandidate = void (*)(const float* x, float* y, std::size_t count);
bool expCandidateMatchesLibrary(ExpCandidate candidate);

}  // namespace detail

}  // namespace aecorv
