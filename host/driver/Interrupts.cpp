#include "Interrupts.h"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include "PendingFile.h"

namespace corvane::driver {
namespace {

sigset_t interruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void waitForInterrupt(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  PendingFile::abandonAll();
  static const char kMessage[] = "\ncorvane-render: interrupted\n";
  if (::write(STDERR_FILENO, kMessage, sizeof kMessage - 1) < 0) {
    // Nothing more to do about a closed error stream.
  }
  ::_exit(128 + signal);
}

}  // namespace

void handleInterrupts() {
  ::signal(SIGXFSZ, SIG_IGN);
  const sigset_t set = interruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread(waitForInterrupt, set).detach();
}

}  // namespace corvane::driver
