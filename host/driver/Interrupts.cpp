#include "Interrupts.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "PendingFile.h"

namespace corvane::driver {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU}) {
    sigaddset(&set, signal);
  }
  return set;
}

// Removes the pending files and ends the process with 128 + `signal`. The process ends at
// once (exit_group, as _exit does): no exit handler runs, nor the end-of-process checks of a
// sanitizer build, which would take the rendering threads stopped mid-frame for leaked ones.
[[noreturn]] void endRun(int signal) {
  PendingFile::abandonAll();
  static const char kMessage[] = "\ncorvane-render: interrupted\n";
  if (::write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {
    // Nothing more to do about a closed error stream.
  }
  for (;;) {
    ::syscall(SYS_exit_group, 128 + signal);
  }
}

[[noreturn]] void waitForInterrupt(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  endRun(signal);
}

}  // namespace

void handleInterrupts() {
  ::signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForInterrupt, set).detach();
}

void endRunIfPipeClosed() {
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    endRun(SIGPIPE);
  }
}

}  // namespace corvane::driver
