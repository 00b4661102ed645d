// Interrupts of a run: SIGINT, SIGTERM and SIGHUP are taken on a thread of the driver's own,
// which removes every pending output file and ends the process with 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP). Finished outputs stay as they are: a file
// is only ever replaced whole, and a replacement under way is completed first.
#pragma once

namespace corvane::driver {

// Call before any other thread starts: the signals are blocked in the calling thread, so in
// every thread started later, and waited for on the interrupt thread. Also lets writes past
// a file size limit fail with an error (SIGXFSZ ignored) instead of ending the process.
void handleInterrupts();

}  // namespace corvane::driver
