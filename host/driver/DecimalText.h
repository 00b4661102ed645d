// Numbers as the user writes them. Every number the driver reads as text (--set, --time,
// parameter values and numbers of scene files) has one form: an optional sign, decimal digits
// with at most one decimal point (at least one digit), and an optional exponent (e or E, an
// optional sign, digits). No hexadecimal, no infinities or NaNs, no spaces.
#pragma once

#include <string>

namespace corvane::driver {

// The parts of a decimal number: its value is (-1 if negative) * digits * 10^exponent.
struct DecimalParts {
  bool negative = false;
  std::string digits;  // the mantissa's digits without the point, leading zeros removed
  long exponent = 0;   // the power of ten they carry (limited to +-kMaxDecimalExponent)
};

// Exponents beyond this are held at it: far past the range of any number read here.
constexpr long kMaxDecimalExponent = 100000;

// Splits `text` into its parts; false when it is not of the decimal form.
bool splitDecimal(const std::string& text, DecimalParts& parts);

enum class DecimalRead {
  kOk,
  kNotDecimal,  // not of the decimal form
  kTooLarge,    // beyond the largest finite double
  kTooSmall,    // not zero, but nearer to zero than the smallest normal double: it would
                // become 0 or lose precision
};

// Reads `text` as a double, correctly rounded; `value` is set only with kOk.
DecimalRead readDecimal(const std::string& text, double& value);

// Why a number that readDecimal refused as kTooLarge or kTooSmall is out of range, for
// messages: "1e-400 is out of range: ...".
std::string decimalRangeProblem(const std::string& text, DecimalRead result);

}  // namespace corvane::driver
