#include "FrameTiming.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "DecimalText.h"
#include "UserText.h"

namespace corvane::driver {
namespace {

constexpr std::int64_t kMaxValue = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMaxScale = std::numeric_limits<std::uint32_t>::max();

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Reads a run of digits into `out`, held at kMaxValue + 1 when it is larger; false if there
// is none.
bool readWhole(const std::string& text, std::size_t& i, std::int64_t& out) {
  const std::size_t start = i;
  out = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    out = std::min(kMaxValue + 1, out * 10 + (text[i] - '0'));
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
  DecimalParts parts;
  if (!splitDecimal(seconds, parts)) {
    throw std::invalid_argument(quotedText(seconds) + " is not a time in seconds");
  }
  // At most 18 significant digits: they fit a 64-bit mantissa.
  if (parts.digits.size() > 18) {
    throw std::invalid_argument(quotedText(seconds) + " has too many digits");
  }
  std::int64_t mantissa = 0;
  for (const char c : parts.digits) {
    mantissa = mantissa * 10 + (c - '0');
  }
  long exponent = parts.exponent;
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
  t.value = static_cast<std::int32_t>(parts.negative ? -value : value);
  t.scale = static_cast<std::uint32_t>(scale);
  t.step = static_cast<std::int32_t>(step);
  return t;
}

FrameRange parseFrameRange(const std::string& text) {
  const std::string what = quotedText(text) + " is not a frame range: ";
  const std::invalid_argument bad(what + "give A-B with whole numbers 0 <= A <= B");
  std::size_t i = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
  if (!readWhole(text, i, first)) {
    throw bad;
  }
  last = first;
  if (i < text.size()) {
    if (text[i] != '-') {
      throw bad;
    }
    ++i;
    if (!readWhole(text, i, last)) {
      throw bad;
    }
  }
  if (i != text.size()) {
    throw bad;
  }
  if (first > kMaxValue || last > kMaxValue) {
    throw std::invalid_argument(what + "frame numbers go up to " + std::to_string(kMaxValue) +
                                ", the last frame the host's 32-bit times hold");
  }
  if (last < first) {
    throw bad;
  }
  return FrameRange{static_cast<long>(first), static_cast<long>(last)};
}

}  // namespace corvane::driver
