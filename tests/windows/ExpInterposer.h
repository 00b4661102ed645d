// The C library's expf, interposed in this test program: the program exports its own expf
// (see CMakeLists.txt), so the calls of a plug-in loaded with dlopen land there. It passes
// every call on to the library's expf, records the arguments while recording, and while
// substituting answers from a table of results instead: a Linux plug-in then renders with
// another platform's exponential.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace corvane::test {

class ExpInterposer {
 public:
  // Whether the plug-ins' calls reach this program's expf (false when the program does not
  // export it).
  static bool active();

  // Records every argument until stopRecording, which returns them once each, sorted by bits.
  static void startRecording();
  static std::vector<float> stopRecording();

  // Answers from `results` (argument bits to result bits) until stopSubstituting, which
  // returns how many calls had an argument not in the table (those got the library's result).
  static void startSubstituting(std::map<std::uint32_t, std::uint32_t> results);
  static int stopSubstituting();
};

}  // namespace corvane::test
