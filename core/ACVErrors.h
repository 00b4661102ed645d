// The one mapping from an exception to the host's error code, shared by EffectMain and the
// GPU backends.
#pragma once

#include "ACVHostSDK.h"

// The exception in flight as a host error code: a thrown integer is the code itself (a thrown
// 0 is 512: it must not read as success with nothing done), a failed allocation is 4,
// anything else 512. Call only inside a catch block.
PF_Err ACVErrorFromCurrentException() noexcept;

// Runs `body` (returning PF_Err) and turns any exception leaving it into its host error code.
template <typename Body>
PF_Err ACVCatchErrors(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return ACVErrorFromCurrentException();
  }
}
