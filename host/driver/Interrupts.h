// Interrupts of a run: every signal whose default action ends a process and that a program may
// catch (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, the real-time signals, and SIGABRT, SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGSYS when another process sends them) is taken on a
// thread of the driver's own, which removes every pending output file and ends the process
// with 128 + the signal's number (129 for SIGHUP, 130 for SIGINT, 141 for SIGPIPE, 143 for
// SIGTERM, ...). Finished outputs stay as they are: a file is only ever replaced whole.
//
// A signal that is ignored when the driver starts (SIGHUP under nohup, SIGPIPE or SIGINT
// ignored by the parent) stays ignored. A fault of the driver itself (an invalid access, a
// failed check that calls abort()) ends the process as it would without these handlers, so
// that a core dump or a sanitizer's report shows it.
#pragma once

namespace corvane::driver {

// Call before any other thread starts: the signals that arrive from outside at any time are
// blocked in the calling thread, so in every thread started later, and waited for on the
// interrupt thread; the fault signals get a handler that passes one sent by another process on
// to that thread. Also lets writes past a file size limit fail with an error (SIGXFSZ
// ignored) instead of ending the process.
void handleInterrupts();

// Call after a write to a stream failed. A write into a pipe whose reader has gone (`| head`)
// raises SIGPIPE in the writing thread, where it is blocked, and fails with EPIPE instead; when
// that happened, the run ends here as for a SIGPIPE from outside. Returns otherwise (SIGPIPE
// ignored, a full disk, a stream of the tests).
void endRunIfPipeClosed();

}  // namespace corvane::driver
