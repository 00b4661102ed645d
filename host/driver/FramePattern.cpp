#include "FramePattern.h"

#include <stdexcept>

namespace corvane::driver {

bool hasFramePattern(const std::string& pattern) { return pattern.find('#') != std::string::npos; }

std::string expandFramePattern(const std::string& pattern, long frame) {
  if (frame < 0 && hasFramePattern(pattern)) {
    throw std::invalid_argument("'#' in a file name stands for frame numbers from 0, not for " +
                                std::to_string(frame));
  }
  const std::string digits = std::to_string(frame);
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
    if (digits.size() < run) {
      out.append(run - digits.size(), '0');
    }
    out += digits;
  }
  return out;
}

}  // namespace corvane::driver
