#include "DecimalText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace corvane::driver {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool splitDecimal(const std::string& text, DecimalParts& parts) {
  DecimalParts out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    out.negative = text[i++] == '-';
  }
  bool seenPoint = false;
  bool seenDigit = false;
  long exponent = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) {
      break;
    }
    seenDigit = true;
    if (c != '0' || !out.digits.empty()) {
      out.digits += c;
    }
    // Digits after the point lower the power; leading zeros before it carry none.
    if (seenPoint) {
      --exponent;
    }
  }
  if (!seenDigit) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      negativeExponent = text[i++] == '-';
    }
    const std::size_t start = i;
    long given = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      given = std::min(kMaxDecimalExponent, given * 10 + (text[i] - '0'));
    }
    if (i == start) {
      return false;
    }
    exponent += negativeExponent ? -given : given;
  }
  if (i != text.size()) {
    return false;
  }
  // Leading zeros were dropped from the digits, those after the point counted in the power
  // (0.05 is "5" times 10^-2); trailing zeros move into the power (100 is "1" times 10^2).
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++exponent;
  }
  out.exponent = std::max(-kMaxDecimalExponent, std::min(kMaxDecimalExponent, exponent));
  if (out.digits.empty()) {
    out.exponent = 0;
  }
  parts = out;
  return true;
}

DecimalRead readDecimal(const std::string& text, double& value) {
  DecimalParts parts;
  if (!splitDecimal(text, parts)) {
    return DecimalRead::kNotDecimal;
  }
  if (parts.digits.empty()) {
    value = parts.negative ? -0.0 : 0.0;
    return DecimalRead::kOk;
  }
  // The decimal form is a subset of what strtod reads (in the C locale, which the driver
  // keeps); its rounding is the C library's, correct to the last bit.
  const double v = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(v)) {
    return DecimalRead::kTooLarge;
  }
  if (!std::isnormal(v)) {
    return DecimalRead::kTooSmall;
  }
  value = v;
  return DecimalRead::kOk;
}

std::string decimalRangeProblem(const std::string& text, DecimalRead result) {
  char limit[32];
  if (result == DecimalRead::kTooLarge) {
    std::snprintf(limit, sizeof limit, "%.7g", std::numeric_limits<double>::max());
    return text + " is out of range: numbers go up to " + limit + " in size";
  }
  std::snprintf(limit, sizeof limit, "%.7g", std::numeric_limits<double>::min());
  return text + " is out of range: a number other than 0 must be at least " + limit +
         " in size (give 0 for zero)";
}

}  // namespace corvane::driver
