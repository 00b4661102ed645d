// The gradient's exponential: e^x rounded to the nearest float, checked against the C library's
// extended-precision expl rounded once to float (64 significant bits, far more than the rounding
// to 24 needs), over an even sample of every float and at the ends of the float range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "FloatBits.h"
#include "model/RoundedExp.h"

namespace {

using aecorv::roundedExp;
using corvane_test::bitsOf;
using corvane_test::floatOf;

float reference(float x) { return static_cast<float>(std::exp(static_cast<long double>(x))); }

// Compares `exp` with the reference on every float bit pattern in steps of `stride` (a prime,
// so that every exponent and many mantissa endings are met) from `from` to `to`; NaNs are left
// out. Returns the number of mismatches.
template <typename Exp>
int mismatchesOverSample(Exp exp, std::uint64_t stride, float from, float to) {
  int mismatches = 0;
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += stride) {
    const float x = floatOf(static_cast<std::uint32_t>(bits));
    if (!(x >= from && x <= to)) {
      continue;
    }
    if (bitsOf(exp(x)) != bitsOf(reference(x)) && ++mismatches <= 5) {
      ADD_FAILURE() << "x = " << std::hexfloat << x << ": " << exp(x) << ", nearest "
                    << reference(x);
    }
  }
  return mismatches;
}

TEST(RoundedExp, IsTheNearestFloatOverASampleOfEveryFloat) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(mismatchesOverSample(roundedExp, 4093, -inf, inf), 0);
}

// Over the range where roundedExp may hand over to it: results from 0 to +inf.
TEST(RoundedExp, CarefulEvaluationIsTheNearestFloatToo) {
  EXPECT_EQ(mismatchesOverSample(aecorv::detail::roundedExpCareful, 16381, -104.0f, 89.0f), 0);
}

TEST(RoundedExp, RoundsCorrectlyAtTheEndsOfTheFloatRange) {
  const float largestFinite = std::log(std::numeric_limits<float>::max());
  const float smallestNonZero = std::log(std::numeric_limits<float>::denorm_min());
  const float normalEnd = std::log(std::numeric_limits<float>::min());
  for (const float x : {largestFinite, smallestNonZero, normalEnd, 0.0f, 1e-30f, -1e-30f}) {
    // The floats around each point, where results overflow, vanish, turn subnormal or leave 1.
    float at = x;
    for (int i = 0; i < 40; ++i) {
      at = std::nextafter(at, -std::numeric_limits<float>::infinity());
    }
    for (int i = 0; i < 80; ++i, at = std::nextafter(at, std::numeric_limits<float>::infinity())) {
      EXPECT_EQ(bitsOf(roundedExp(at)), bitsOf(reference(at))) << std::hexfloat << at;
      EXPECT_EQ(bitsOf(aecorv::detail::roundedExpCareful(at)), bitsOf(reference(at)))
          << std::hexfloat << at;
    }
  }
}

TEST(RoundedExp, SpecialValues) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(std::isnan(roundedExp(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_EQ(roundedExp(inf), inf);
  EXPECT_EQ(bitsOf(roundedExp(-inf)), 0u);
  EXPECT_EQ(roundedExp(0.0f), 1.0f);
  EXPECT_EQ(roundedExp(-0.0f), 1.0f);
  EXPECT_EQ(roundedExp(std::numeric_limits<float>::max()), inf);
  EXPECT_EQ(bitsOf(roundedExp(std::numeric_limits<float>::lowest())), 0u);
}

}  // namespace
