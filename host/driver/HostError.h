// A host command that ended with a non-zero error code, with the host's return message.
#pragma once

#include <stdexcept>
#include <string>

#include "aesdk/aesdk.h"

namespace corvane::driver {

class HostError : public std::runtime_error {
 public:
  // `what` names the command ("smart render of frame 3"); `out` is the command's out-data.
  HostError(const std::string& what, PF_Err code, const PF_OutData& out);
  // `error` with `detail` added to its message.
  HostError(const HostError& error, const std::string& detail);
  PF_Err code() const { return code_; }

 private:
  PF_Err code_;
};

// The host's name of an error code, or an empty text for a code without one.
const char* hostErrorName(PF_Err code);

// The return message of `out` as one printable text: up to its terminator (at most 256
// bytes), carriage returns turned into `lineBreak`.
std::string returnMessage(const PF_OutData& out, const char* lineBreak);

}  // namespace corvane::driver
