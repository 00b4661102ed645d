#include "FramePattern.h"

namespace corvane::driver {

bool hasFramePattern(const std::string& pattern) { return pattern.find('#') != std::string::npos; }

std::string expandFramePattern(const std::string& pattern, long frame) {
  const bool negative = frame < 0;
  const std::string digits = std::to_string(negative ? -static_cast<unsigned long>(frame)
                                                     : static_cast<unsigned long>(frame));
  std::string out;
  out.reserve(pattern.size() + digits.size());
  for (std::size_t i = 0; i < pattern.size();) {
    if (pattern[i] != '#') {
      out += pattern[i++];
      continue;
    }
    std::size_t run = 0;
    while (i < pattern.size() && pattern[i] == '#') {
      ++run;
      ++i;
    }
    if (negative) {
      out += '-';
    }
    if (digits.size() < run) {
      out.append(run - digits.size(), '0');
    }
    out += digits;
  }
  return out;
}

}  // namespace corvane::driver
