// The vector exponential against the maths library's expf on every float: all 2^32 bit
// patterns (NaNs with every payload, both infinities, both zeros and every subnormal included),
// on all cores. Where this build runs on glibc and the processor has the lanes, the vector
// exponential is what the renderer uses, and this comparison is what allows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define CORVANE_TEST_MXCSR 1
#endif

#include "FloatBits.h"
#include "model/GradientLanes.h"

namespace {

using corvane_test::bitsOf;
using corvane_test::floatOf;

// Under the sanitizers the lanes run unoptimised and instrumented, and the full sweep takes a
// minute or more on a busy machine; there it takes every kBuildStride-th pattern (an odd
// stride, so every exponent and sign is still met) and sweeps in full only the ranges that
// hold the special cases. CORVANE_EXP_FULL_SWEEP=1 in the environment asks for the full sweep
// in every build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANE_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CORVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(CORVANE_TEST_SANITIZED)
constexpr uint64_t kBuildStride = 61;
#else
constexpr uint64_t kBuildStride = 1;
#endif

uint64_t sweepStride() {
  const char* full = std::getenv("CORVANE_EXP_FULL_SWEEP");
  return full != nullptr && std::strcmp(full, "1") == 0 ? 1 : kBuildStride;
}

// The vector exponential runs where the lanes run on glibc: then it must be in use.
bool vectorExpExpected() {
#if defined(__GLIBC__)
  return aecorv::lanesSupported();
#else
  return false;
#endif
}

// A sweep of bit patterns over all cores.
struct Sweep {
  std::atomic<uint64_t> compared{0};
  std::atomic<uint64_t> mismatches{0};
  std::mutex mutex;
  std::vector<std::string> examples;

  void record(uint32_t bits, float want, float got) {
    mismatches.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex);
    if (examples.size() < 8) {
      char text[128];
      std::snprintf(text, sizeof(text), "x = 0x%08x: expf 0x%08x, vector 0x%08x",
                    static_cast<unsigned>(bits), static_cast<unsigned>(bitsOf(want)),
                    static_cast<unsigned>(bitsOf(got)));
      examples.emplace_back(text);
    }
  }

  std::string report() const {
    std::string text;
    for (const std::string& line : examples) {
      text += "\n  " + line;
    }
    return text;
  }
};

// Compares the patterns first, first + stride, ... up to `last` (included), in blocks.
void compareRange(Sweep& sweep, uint64_t first, uint64_t last, uint64_t stride) {
  constexpr size_t kBlock = 4096;
  float x[kBlock];
  float y[kBlock];
  uint64_t next = first;
  uint64_t compared = 0;
  while (next <= last) {
    size_t count = 0;
    for (; count < kBlock && next <= last; ++count, next += stride) {
      x[count] = floatOf(static_cast<uint32_t>(next));
    }
    aecorv::vectorExpf(x, y, count);
    for (size_t i = 0; i < count; ++i) {
      const float want = std::exp(x[i]);
      if (bitsOf(want) != bitsOf(y[i])) {
        sweep.record(bitsOf(x[i]), want, y[i]);
      }
    }
    compared += count;
  }
  sweep.compared.fetch_add(compared);
}

// Runs `body(first, last)` over [first, last] split into one contiguous part per core, each
// part starting on the stride's grid.
void onAllCores(uint64_t first, uint64_t last, uint64_t stride,
                const std::function<void(uint64_t, uint64_t)>& body) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const uint64_t steps = (last - first) / stride + 1;
  const uint64_t perCore = (steps + cores - 1) / cores;
  std::vector<std::thread> threads;
  for (unsigned c = 0; c < cores; ++c) {
    const uint64_t begin = c * perCore;
    if (begin >= steps) {
      break;
    }
    const uint64_t end = std::min(steps, begin + perCore) - 1;
    threads.emplace_back(body, first + begin * stride, first + end * stride);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
}

void sweepRange(Sweep& sweep, uint64_t first, uint64_t last, uint64_t stride) {
  onAllCores(first, last, stride,
             [&sweep, stride](uint64_t a, uint64_t b) { compareRange(sweep, a, b, stride); });
}

// The ranges that hold the library's special cases and the edges of its normal range, swept
// in full in every build: NaNs and infinities of both signs, |x| from 87 up to past the
// overflow limit and from -87 down to past the underflow limits, both zeros and the
// subnormals.
struct Range {
  uint32_t first;
  uint32_t last;
};
const Range kEdgeRanges[] = {
    {0x7f800000u, 0x7fffffffu},  // +inf and positive NaNs
    {0xff800000u, 0xffffffffu},  // -inf and negative NaNs
    {0x42ae0000u, 0x42b20000u},  // 87 .. 89
    {0xc2ae0000u, 0xc2d00000u},  // -87 .. -104
    {0x00000000u, 0x00800000u},  // +0 and the positive subnormals
    {0x80000000u, 0x80800000u},  // -0 and the negative subnormals
};

TEST(VectorExp, UsedWhereTheLanesRunOnGlibc) {
  EXPECT_EQ(aecorv::vectorExpMatchesLibrary(), vectorExpExpected());
}

TEST(VectorExp, EveryFloatHasTheBitsOfExpf) {
  if (!vectorExpExpected()) {
    GTEST_SKIP() << "the vector exponential is not used here";
  }
  const auto start = std::chrono::steady_clock::now();
  const uint64_t stride = sweepStride();
  Sweep sweep;
  sweepRange(sweep, 0, UINT32_MAX, stride);
  uint64_t wanted = (uint64_t{UINT32_MAX} / stride) + 1;
  if (stride != 1) {
    for (const Range& range : kEdgeRanges) {
      sweepRange(sweep, range.first, range.last, 1);
      wanted += uint64_t{range.last} - range.first + 1;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(sweep.compared.load(), wanted);
  EXPECT_EQ(sweep.mismatches.load(), 0u) << sweep.report();
  std::printf("compared %llu floats (stride %llu) in %.1f s on %u threads\n",
              static_cast<unsigned long long>(sweep.compared.load()),
              static_cast<unsigned long long>(stride), seconds,
              std::max(1u, std::thread::hardware_concurrency()));
}

#if defined(CORVANE_TEST_MXCSR)

// The same comparison where the floating-point modes flush subnormal results to zero (FTZ),
// read subnormal inputs as zero (DAZ), or both: over the ranges where these modes matter, the
// subnormal inputs and the inputs whose results are subnormal or at the underflow limits.
TEST(VectorExp, FlushToZeroModes) {
  if (!vectorExpExpected()) {
    GTEST_SKIP() << "the vector exponential is not used here";
  }
  const unsigned modes[] = {_MM_FLUSH_ZERO_ON, _MM_DENORMALS_ZERO_ON,
                            _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON};
  const Range ranges[] = {kEdgeRanges[3], kEdgeRanges[4], kEdgeRanges[5]};
  for (const unsigned mode : modes) {
    SCOPED_TRACE("MXCSR mode bits " + std::to_string(mode));
    Sweep sweep;
    uint64_t wanted = 0;
    for (const Range& range : ranges) {
      onAllCores(range.first, range.last, 1, [&sweep, mode](uint64_t a, uint64_t b) {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(saved | mode);
        compareRange(sweep, a, b, 1);
        _mm_setcsr(saved);
      });
      wanted += uint64_t{range.last} - range.first + 1;
    }
    EXPECT_EQ(sweep.compared.load(), wanted);
    EXPECT_EQ(sweep.mismatches.load(), 0u) << sweep.report();
  }
}

#endif

// ---- The check made at first use -------------------------------------------------------------
//
// Two scalar evaluations of the library's algorithm: with its fused multiply-adds (as its FMA
// build, which this platform runs) and without (as its build for processors without FMA). The
// check must accept the first and reject the second, so that the vector exponential is not used
// where the library has chosen the other build.

// 2^(i/32) rounded to double, with i << 47 subtracted from its bits.
uint64_t tableEntry(int i) {
  const double value = static_cast<double>(std::exp2l(static_cast<long double>(i) / 32.0L));
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits - (static_cast<uint64_t>(i) << 47);
}

template <bool Fused>
float scalarExpf(float x) {
  const uint32_t absTop = (bitsOf(x) >> 20) & 0x7ff;
  if (absTop >= 0x42b) {
    if (bitsOf(x) == 0xff800000u) return 0.0f;
    if (absTop >= 0x7f8) return x + x;
    if (x > 0x1.62e42ep6f) return aecorv::expLimitResults().overflow;
    if (x < -0x1.9fe368p6f) return aecorv::expLimitResults().underflow;
    if (x < -0x1.9d1d9ep6f) return aecorv::expLimitResults().mayUnderflow;
  }
  const double xd = static_cast<double>(x);
  const double invLn2N = 0x1.71547652b82fep5;
  const double shift = 0x1.8p52;
  double shifted;
  double r;
  if (Fused) {
    shifted = std::fma(invLn2N, xd, shift);
    r = std::fma(invLn2N, xd, -(shifted - shift));
  } else {
    const double z = invLn2N * xd;
    shifted = z + shift;
    r = z - (shifted - shift);
  }
  uint64_t k = 0;
  std::memcpy(&k, &shifted, sizeof(k));
  const uint64_t sBits = tableEntry(static_cast<int>(k % 32)) + (k << 47);
  double s = 0.0;
  std::memcpy(&s, &sBits, sizeof(s));
  const double c0 = 0x1.c6af84b912394p-20;
  const double c1 = 0x1.ebfce50fac4f3p-13;
  const double c2 = 0x1.62e42ff0c52d6p-6;
  double y;
  if (Fused) {
    const double z = std::fma(c0, r, c1);
    y = std::fma(z, r * r, std::fma(c2, r, 1.0));
  } else {
    const double z = c0 * r + c1;
    const double r2 = r * r;
    y = z * r2 + (c2 * r + 1.0);
  }
  return static_cast<float>(y * s);
}

template <bool Fused>
void scalarExpfLanes(const float* x, float* y, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    y[i] = scalarExpf<Fused>(x[i]);
  }
}

TEST(VectorExpCheck, AcceptsTheFusedAndRejectsTheUnfusedEvaluation) {
  if (!vectorExpExpected()) {
    GTEST_SKIP() << "the library is not the one the vector exponential repeats";
  }
  EXPECT_TRUE(aecorv::detail::expCandidateMatchesLibrary(&aecorv::vectorExpf));
  EXPECT_TRUE(aecorv::detail::expCandidateMatchesLibrary(&scalarExpfLanes<true>));
  EXPECT_FALSE(aecorv::detail::expCandidateMatchesLibrary(&scalarExpfLanes<false>));
}

TEST(VectorExpCheck, RejectsExpfOffByOneUnitOnASpecialCase) {
  // expf everywhere except -inf, where it gives the smallest subnormal instead of 0.
  auto offAtMinusInfinity = [](const float* x, float* y, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      y[i] = bitsOf(x[i]) == 0xff800000u ? floatOf(1) : std::exp(x[i]);
    }
  };
  auto exact = [](const float* x, float* y, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      y[i] = std::exp(x[i]);
    }
  };
  EXPECT_TRUE(aecorv::detail::expCandidateMatchesLibrary(exact));
  EXPECT_FALSE(aecorv::detail::expCandidateMatchesLibrary(offAtMinusInfinity));
}

}  // namespace
