// Output names of frame sequences: every run of '#' in a name stands for the frame number,
// zero-padded to the run's length.
#pragma once

#include <string>

namespace corvane::driver {

// True when `pattern` holds at least one '#'.
bool hasFramePattern(const std::string& pattern);

// Replaces each run of '#' by `frame` in decimal, padded with zeros on the left to the run's
// length (a longer number is written whole). Throws std::invalid_argument for a negative
// frame when the pattern holds '#'.
std::string expandFramePattern(const std::string& pattern, long frame);

}  // namespace corvane::driver
