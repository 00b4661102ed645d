#include "HostError.h"

#include <cstring>

namespace corvane::driver {
namespace {

std::string describe(const std::string& what, PF_Err code, const PF_OutData& out) {
  std::string text = what + " failed: host error " + std::to_string(code);
  const char* name = hostErrorName(code);
  if (*name != '\0') {
    text += std::string(" (") + name + ")";
  }
  const std::string message = returnMessage(out, " ");
  if (!message.empty()) {
    text += ": " + message;
  }
  return text;
}

}  // namespace

HostError::HostError(const std::string& what, PF_Err code, const PF_OutData& out)
    : std::runtime_error(describe(what, code, out)), code_(code) {}

HostError::HostError(const HostError& error, const std::string& detail)
    : std::runtime_error(error.what() + detail), code_(error.code_) {}

const char* hostErrorName(PF_Err code) {
  switch (code) {
    case PF_Err_NONE:
      return "PF_Err_NONE";
    case PF_Err_OUT_OF_MEMORY:
      return "PF_Err_OUT_OF_MEMORY";
    case A_Err_MISSING_SUITE:
      return "A_Err_MISSING_SUITE";
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_BAD_CALLBACK_PARAM:
      return "PF_Err_BAD_CALLBACK_PARAM";
    default:
      return "";
  }
}

std::string returnMessage(const PF_OutData& out, const char* lineBreak) {
  const std::size_t length = strnlen(out.return_msg, sizeof out.return_msg);
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (out.return_msg[i] == '\r') {
      text += lineBreak;
    } else {
      text += out.return_msg[i];
    }
  }
  return text;
}

}  // namespace corvane::driver
