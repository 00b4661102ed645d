// Frame times as the host gives them to the effect: a value counted in units of 1/scale
// seconds, and the length of one frame in the same units.
#pragma once

#include <cstdint>
#include <string>

namespace corvane::driver {

struct HostTime {
  std::int32_t value = 0;    // current_time
  std::uint32_t scale = 30;  // time_scale: units per second
  std::int32_t step = 1;     // time_step: one frame
};

// An inclusive range of frame numbers, first <= last.
struct FrameRange {
  long first = 0;
  long last = 0;
  long count() const { return last - first + 1; }
};

// The time of frame `frame` at `fps` frames per second: frame / fps exactly.
HostTime frameTime(long frame, int fps);

// A time given in decimal seconds ("1.25", "-0.5", "2e-1"; the form of DecimalText.h), kept
// exact: the scale is fps times a power of ten. Throws std::invalid_argument with a readable reason
// when the text is no number or the time cannot be held by the host's 32-bit fields.
HostTime secondsTime(const std::string& seconds, int fps);

// "A-B" (or "A") with whole numbers 0 <= A <= B <= 2147483647, the last frame number the
// host's 32-bit times hold. Throws std::invalid_argument naming the limit that is broken.
FrameRange parseFrameRange(const std::string& text);

}  // namespace corvane::driver
