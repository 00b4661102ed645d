#include "FrameTiming.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace corvane::driver {
namespace {

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxScale = std::numeric_limits<std::uint32_t>::max();

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a run of digits into `out`; false if there is none or it overflows `limit`.
bool readWhole(const std::string& text, std::size_t& i, std::int64_t limit, std::int64_t& out) {
  const std::size_t start = i;
  out = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    out = out * 10 + (text[i] - '0');
    if (out > limit) {
      return false;
    }
  }
  return i > start;
}

}  // namespace

HostTime frameTime(long frame, int fps) {
  if (fps < 1) {
    throw std::invalid_argument("the frame rate must be at least 1");
  }
  if (frame < -kMaxValue || frame > kMaxValue) {
    throw std::invalid_argument("frame " + std::to_string(frame) + " is out of range");
  }
  HostTime t;
  t.value = static_cast<std::int32_t>(frame);
  t.scale = static_cast<std::uint32_t>(fps);
  t.step = 1;
  return t;
}

HostTime secondsTime(const std::string& seconds, int fps) {
  if (fps < 1) {
    throw std::invalid_argument("the frame rate must be at least 1");
  }
  const std::invalid_argument notANumber("'" + seconds + "' is not a time in seconds");
  std::size_t i = 0;
  bool negative = false;
  if (i < seconds.size() && (seconds[i] == '-' || seconds[i] == '+')) {
    negative = seconds[i++] == '-';
  }
  // Mantissa digits (with at most 18 significant ones) and the power of ten they carry.
  std::int64_t mantissa = 0;
  int exponent = 0;
  int digits = 0;
  bool seenPoint = false;
  for (; i < seconds.size(); ++i) {
    const char c = seconds[i];
    if (c == '.' && !seenPoint) {
      seenPoint = true;
      continue;
    }
    if (!isDigit(c)) {
      break;
    }
    ++digits;
    if (mantissa > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      throw std::invalid_argument("'" + seconds + "' has too many digits");
    }
    mantissa = mantissa * 10 + (c - '0');
    if (seenPoint) {
      --exponent;
    }
  }
  if (digits == 0) {
    throw notANumber;
  }
  if (i < seconds.size() && (seconds[i] == 'e' || seconds[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < seconds.size() && (seconds[i] == '-' || seconds[i] == '+')) {
      expNegative = seconds[i++] == '-';
    }
    std::int64_t e = 0;
    if (!readWhole(seconds, i, 1000, e)) {
      throw notANumber;
    }
    exponent += static_cast<int>(expNegative ? -e : e);
  }
  if (i != seconds.size()) {
    throw notANumber;
  }
  while (mantissa != 0 && exponent < 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    ++exponent;
  }
  if (mantissa == 0) {
    exponent = 0;
  }
  const std::invalid_argument tooLarge("the time " + seconds +
                                       " s cannot be given to the host at this frame rate");
  std::int64_t scale = fps;
  std::int64_t step = 1;
  for (; exponent < 0; ++exponent) {
    scale *= 10;
    step *= 10;
    if (scale > kMaxScale || step > kMaxValue) {
      throw std::invalid_argument("the time " + seconds + " s has too many decimals");
    }
  }
  std::int64_t value = mantissa;
  for (; exponent > 0; --exponent) {
    value *= 10;
    if (value > kMaxValue) {
      throw tooLarge;
    }
  }
  if (value > kMaxValue / fps) {
    throw tooLarge;
  }
  value *= fps;
  HostTime t;
  t.value = static_cast<std::int32_t>(negative ? -value : value);
  t.scale = static_cast<std::uint32_t>(scale);
  t.step = static_cast<std::int32_t>(step);
  return t;
}

FrameRange parseFrameRange(const std::string& text) {
  const std::invalid_argument bad(
      "'" + text + "' is not a frame range: give A-B with whole numbers 0 <= A <= B");
  std::size_t i = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  if (!readWhole(text, i, kMaxValue, first)) {
    throw bad;
  }
  last = first;
  if (i < text.size()) {
    if (text[i] != '-') {
      throw bad;
    }
    ++i;
    if (!readWhole(text, i, kMaxValue, last)) {
      throw bad;
    }
  }
  if (i != text.size() || last < first) {
    throw bad;
  }
  return FrameRange{static_cast<long>(first), static_cast<long>(last)};
}

}  // namespace corvane::driver
