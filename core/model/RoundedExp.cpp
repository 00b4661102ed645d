// e^x rounded to the nearest float, by Ziv's strategy. A fast evaluation in double precision
// gives e^x within a relative error below 2^-51.4; when both ends of that error interval round
// to the same float, the float is the correctly rounded result. Otherwise (about one input in
// 2^26) a careful evaluation in double-double arithmetic decides.
//
// Only additions, subtractions, multiplications and divisions are used, each rounded once (the
// file is compiled with -ffp-contract=off), so the result is the same on every IEEE platform.
#include "model/RoundedExp.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace aecorv {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Rounds a double of magnitude below 2^51 to the nearest integer (ties to even).
constexpr double kRoundShift = 0x1.8p52;

// Beyond these, e^x rounds to +inf and to 0.
constexpr float kOverflowAbove = 89.0f;
constexpr float kZeroBelow = -104.0f;

// 2^e as a double, for -1022 <= e <= 1023.
double powerOfTwo(std::int64_t e) {
  const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
  double value = 0.0;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// ---- fast evaluation ------------------------------------------------------------------------
// x = (32 m + j) ln2/32 + r with |r| <= ln2/64: e^x = 2^m 2^(j/32) e^r.
constexpr double kInvLn2By32 = 0x1.71547652b82fep+5;  // 32/ln2
// ln2/32 in two parts; the first has 38 significant bits, so that k times it is exact.
constexpr double kLn2By32Hi = 0x1.62e42fefa0000p-6;
constexpr double kLn2By32Lo = 0x1.cf79abc9e3b3ap-45;
// 2^(j/32), each the double nearest to it.
constexpr double kPowers[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0,
    0x1.172b83c7d517bp+0, 0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0,
    0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0, 0x1.3dea64c123422p+0, 0x1.44e086061892dp+0,
    0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0, 0x1.6247eb03a5585p+0,
    0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0,
    0x1.ae89f995ad3adp+0, 0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0,
    0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0, 0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0};
// Taylor coefficients 1/n! of e^r - 1 for n = 2..6 (the remainder is below 2^-58 relative).
constexpr double kC2 = 0x1.0000000000000p-1;
constexpr double kC3 = 0x1.5555555555555p-3;
constexpr double kC4 = 0x1.5555555555555p-5;
constexpr double kC5 = 0x1.1111111111111p-7;
constexpr double kC6 = 0x1.6c16c16c16c17p-10;
// Bound of the fast evaluation's relative error (2^-52.3 with the rounding of the bounds).
constexpr double kFastErrorBound = 0x1p-51;

// ---- double-double arithmetic ----------------------------------------------------------------
struct DoubleDouble {
  double hi;
  double lo;
};

DoubleDouble twoSum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double err = (a - (s - bb)) + (b - bb);
  return {s, err};
}

// |a| >= |b| or a == 0.
DoubleDouble fastTwoSum(double a, double b) {
  const double s = a + b;
  const double err = b - (s - a);
  return {s, err};
}

// Veltkamp's split into two halves of 26 significant bits.
DoubleDouble split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// a * b exactly, as Dekker's product.
DoubleDouble twoProduct(double a, double b) {
  const double p = a * b;
  const DoubleDouble as = split(a);
  const DoubleDouble bs = split(b);
  const double err = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, err};
}

DoubleDouble add(const DoubleDouble& a, const DoubleDouble& b) {
  const DoubleDouble s = twoSum(a.hi, b.hi);
  const double lo = s.lo + (a.lo + b.lo);
  return fastTwoSum(s.hi, lo);
}

DoubleDouble multiply(const DoubleDouble& a, const DoubleDouble& b) {
  const DoubleDouble p = twoProduct(a.hi, b.hi);
  const double lo = p.lo + (a.hi * b.lo + a.lo * b.hi);
  return fastTwoSum(p.hi, lo);
}

DoubleDouble divide(const DoubleDouble& a, double d) {
  const double q1 = a.hi / d;
  const DoubleDouble p = twoProduct(q1, d);
  const double remainder = ((a.hi - p.hi) - p.lo) + a.lo;
  return fastTwoSum(q1, remainder / d);
}

// ---- careful evaluation ----------------------------------------------------------------------
// x = k ln2 + r with |r| <= ln2/2: e^x = 2^k e^r, e^r by its Taylor series to r^27/27! (the
// remainder is below 2^-140).
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
// ln2 in three parts; the first has 40 significant bits, so that k times it is exact.
constexpr double kLn2Hi = 0x1.62e42fefa2000p-1;
constexpr double kLn2Mid = 0x1.9ef35793c7673p-41;
constexpr double kLn2Lo = 0x1.f97b57a079a19p-103;
constexpr int kTaylorTerms = 27;

// hi + lo (|lo| at most half an ulp of hi) rounded to the nearest float. Rounding hi alone is
// right unless hi lies exactly halfway between two floats; then lo's sign decides.
float roundToFloat(double hi, double lo) {
  const float a = static_cast<float>(hi);
  if (a == kInfinity) {
    return a;
  }
  const double d = hi - static_cast<double>(a);
  if (d == 0.0 || lo == 0.0) {
    return a;
  }
  const double other = hi + d;  // the float on hi's other side when hi is halfway
  if (static_cast<double>(static_cast<float>(other)) != other) {
    return a;
  }
  return (lo > 0.0) == (other > hi) ? static_cast<float>(other) : a;
}

}  // namespace

namespace detail {

float roundedExpCareful(float xf) {
  const double x = xf;
  const double k = (x * kInvLn2 + kRoundShift) - kRoundShift;
  const double a = x - k * kLn2Hi;  // exact
  const DoubleDouble mid = twoProduct(k, kLn2Mid);
  DoubleDouble r = add(DoubleDouble{a, 0.0}, DoubleDouble{-mid.hi, -mid.lo});
  r = add(r, DoubleDouble{-(k * kLn2Lo), 0.0});

  // Horner: 1 + r (1 + r/2 (1 + r/3 (...))).
  DoubleDouble sum{1.0, 0.0};
  for (int n = kTaylorTerms; n >= 1; --n) {
    sum = add(DoubleDouble{1.0, 0.0}, divide(multiply(r, sum), static_cast<double>(n)));
  }
  const double scale = powerOfTwo(static_cast<std::int64_t>(k));
  return roundToFloat(sum.hi * scale, sum.lo * scale);
}

}  // namespace detail

float roundedExp(float xf) {
  if (!(xf == xf)) {
    return xf + xf;  // NaN stays NaN
  }
  if (xf > kOverflowAbove) {
    return kInfinity;
  }
  if (xf < kZeroBelow) {
    return 0.0f;
  }
  const double x = xf;
  const double k = (x * kInvLn2By32 + kRoundShift) - kRoundShift;
  const double r = (x - k * kLn2By32Hi) - k * kLn2By32Lo;
  const double poly = kC2 + r * (kC3 + r * (kC4 + r * (kC5 + r * kC6)));
  const double expm1 = r + (r * r) * poly;
  const auto ki = static_cast<std::int64_t>(k);
  const std::int64_t j = ki & 31;
  const double power = kPowers[j];
  const double y = power + power * expm1;
  const double scale = powerOfTwo((ki - j) / 32);
  const double margin = y * kFastErrorBound;
  const float below = static_cast<float>((y - margin) * scale);
  const float above = static_cast<float>((y + margin) * scale);
  if (below == above) {
    return below;
  }
  return detail::roundedExpCareful(xf);
}

}  // namespace aecorv
