// Which lanes this processor and maths library can run, and the stand-ins of builds without
// them. Compiled for the baseline processor: nothing here executes an AVX2 instruction.
#include "model/GradientLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__GLIBC__)
#include <dlfcn.h>
#endif
#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

#include "model/GradientModel.h"
#include "model/LanesProcessor.h"

namespace aecorv {
namespace {

uint32_t bitsOf(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float floatOf(uint32_t bits) {
  float value = 0.0f;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// Inputs the check always tries: zeros, infinities, NaNs of both signs and payload sizes,
// subnormals, the edges of the library's special ranges (88, the overflow and the two underflow
// limits, each with its neighbour), and the two floats on which the library's build without
// fused multiply-adds differs from its FMA build (found by comparing the two evaluations over
// every float), so that the check fails where the library has chosen that build.
constexpr uint32_t kExpProbes[] = {
    0x00000000, 0x80000000, 0x7f800000, 0xff800000, 0x7fc00000, 0xffc00000, 0x7f800001,
    0xff800001, 0x7fffffff, 0xffffffff, 0x00000001, 0x80000001, 0x007fffff, 0x807fffff,
    0x42b00000, 0xc2b00000, 0x42afffff, 0xc2afffff, 0x42b17217, 0x42b17218, 0xc2cff1b4,
    0xc2cff1b5, 0xc2ce8ecf, 0xc2ce8ed0, 0x3f800000, 0xbf800000, 0x4202422f, 0xc27c65d9,
};

// A prime stride through the 2^32 bit patterns: about 65,500 inputs spread over every
// exponent and sign, with varied low bits.
constexpr uint64_t kExpStride = 65521;

constexpr std::size_t kExpBlock = 256;

// Compares one block of at most kExpBlock inputs; true when every output has the bits of
// expf's.
bool blockMatches(detail::ExpCandidate candidate, const float* x, std::size_t count) {
  float y[kExpBlock];
  candidate(x, y, count);
  for (std::size_t i = 0; i < count; ++i) {
    if (bitsOf(y[i]) != bitsOf(std::exp(x[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

float libraryExpf(float x) { return std::exp(x); }

ExpLimitResults expLimitResults() {
  // Read through volatile so that the products are formed here and now, never folded.
  volatile float overflowRoot = 0x1p97f;
  volatile float underflowRoot = 0x1p-95f;
  volatile float mayUnderflowRoot = 0x1.4p-75f;
  const float overflow = overflowRoot;
  const float underflow = underflowRoot;
  const float mayUnderflow = mayUnderflowRoot;
  return ExpLimitResults{overflow * overflow, underflow * underflow, mayUnderflow * mayUnderflow};
}

namespace detail {

bool expCandidateMatchesLibrary(ExpCandidate candidate) {
  static_assert(sizeof(kExpProbes) / sizeof(kExpProbes[0]) <= kExpBlock, "one block of probes");
  float x[kExpBlock];
  std::size_t count = 0;
  for (const uint32_t bits : kExpProbes) {
    x[count++] = floatOf(bits);
  }
  if (!blockMatches(candidate, x, count)) {
    return false;
  }
  count = 0;
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += kExpStride) {
    x[count++] = floatOf(static_cast<uint32_t>(bits));
    if (count == kExpBlock) {
      if (!blockMatches(candidate, x, count)) {
        return false;
      }
      count = 0;
    }
  }
  return blockMatches(candidate, x, count);
}

}  // namespace detail

#if CORVANE_HAS_LANES_AVX2

#if defined(__APPLE__)
// A processor feature as the macOS kernel reports it: true when the processor has it and the
// system saves and restores its registers; false when the kernel has no such entry.
bool processorHas(const char* feature) {
  int value = 0;
  size_t size = sizeof(value);
  return sysctlbyname(feature, &value, &size, nullptr, 0) == 0 && value != 0;
}
#endif

bool lanesSupported() {
  static const bool supported = [] {
#if defined(__APPLE__)
    // Asked of the kernel: __builtin_cpu_supports needs the compiler's runtime library.
    return processorHas("hw.optional.avx2_0") && processorHas("hw.optional.fma");
#elif defined(_MSC_VER)
    // Asked of the processor and the system with MSVC's intrinsics (model/LanesProcessor.h).
    return x86RunsLanes(readX86Identification());
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#endif
  }();
  return supported;
}

#if defined(__GLIBC__)
// Whether the expf that the process's symbol lookup finds is the maths library's own, and not an
// expf that the program or a preloaded library puts in front of it: the renderer must give the
// bits of the expf the process calls, which the vector exponential repeats only for glibc's.
bool expfIsTheMathsLibrarys() {
  void* const libm = dlopen("libm.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (libm == nullptr) {
    return false;
  }
  void* const own = dlsym(libm, "expf");
  dlclose(libm);
  return own != nullptr && dlsym(RTLD_DEFAULT, "expf") == own;
}
#endif

// The vector exponential repeats glibc's expf; glibc runs its FMA build of expf on every
// processor with AVX2 and FMA, which lanesSupported() asks for.
bool vectorExpMatchesLibrary() {
#if defined(__GLIBC__)
  static const bool matches = lanesSupported() && expfIsTheMathsLibrarys() &&
                              detail::expCandidateMatchesLibrary(&vectorExpf);
  return matches;
#else
  return false;
#endif
}

#else  // no lanes in this build: the scalar code stands in

bool lanesSupported() { return false; }

bool vectorExpMatchesLibrary() { return false; }

void sampleGradientLanes(const GradientLaneTerms& terms, const float u[kLaneCount],
                         const float v[kLaneCount], LaneExp /*exp*/, GradientLaneSamples* out) {
  PointArray points;
  ColorArray colors;
  for (int i = 0; i < kPointCount; ++i) {
    points[i] = Vec2{terms.pointX[i], terms.pointY[i]};
    colors[i] = ColorRGB{terms.red[i], terms.green[i], terms.blue[i], terms.opacity[i]};
  }
  for (int lane = 0; lane < kLaneCount; ++lane) {
    const ColorRGB c =
        sampleGradient(Vec2{u[lane], v[lane]}, points, colors, terms.sigma, terms.gamma);
    out->r[lane] = c.r;
    out->g[lane] = c.g;
    out->b[lane] = c.b;
    out->a[lane] = c.a;
  }
}

void vectorExpf(const float* x, float* y, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    y[i] = std::exp(x[i]);
  }
}

#endif

}  // namespace aecorv
