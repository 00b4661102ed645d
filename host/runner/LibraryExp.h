// The C runtime's single-precision exponential of given arguments. The effect's gradient
// weights come from the platform's expf, whose last bit differs between C libraries for some
// arguments; a test that compares frames across platforms asks each platform's runner for its
// expf of the same arguments to tell those differences from any other.
#pragma once

#include <string>

namespace corvane::run {

// Reads the floats of `argumentsPath` (little-endian binary32 words) and writes expf of each,
// in the same order and form, to `resultsPath`. Throws std::runtime_error when a file cannot
// be read or written.
void writeLibraryExp(const std::string& argumentsPath, const std::string& resultsPath);

}  // namespace corvane::run
