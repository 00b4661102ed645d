// Interrupts of a run: the signals that end a process when a user or the system sends them
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU) are taken on
// a thread of the driver's own, which removes every pending output file and ends the process
// with 128 + the signal's number (129 for SIGHUP, 130 for SIGINT, 131 for SIGQUIT, 141 for
// SIGPIPE, 143 for SIGTERM). A signal that was ignored when the driver started (SIGHUP under
// nohup) stays ignored. Finished outputs stay as they are: a file is only ever replaced whole,
// and a replacement under way is completed first.
#pragma once

namespace corvane::driver {

// Call before any other thread starts: the signals are blocked in the calling thread, so in
// every thread started later, and waited for on the interrupt thread. Also lets writes past
// a file size limit fail with an error (SIGXFSZ ignored) instead of ending the process.
void handleInterrupts();

// Call after a write to a stream failed. A write into a pipe whose reader has gone (`| head`)
// raises SIGPIPE in the writing thread, where it is blocked, and fails with EPIPE instead; when
// that happened, the run ends here as for a SIGPIPE from outside. Returns otherwise (a full
// disk, a stream of the tests).
void endRunIfPipeClosed();

}  // namespace corvane::driver
