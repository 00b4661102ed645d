#include "Interrupts.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "PendingFile.h"

namespace corvane::driver {
namespace {

// Signals that end a process and come from outside at any moment (a user, a terminal, the
// system, a closed pipe): blocked everywhere and waited for.
std::vector<int> asynchronousSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    signals.push_back(signal);
  }
  return signals;
}

// Signals that also report a fault of the process itself. Blocking them would turn a genuine
// fault into an immediate default death (the kernel unblocks them), bypassing a sanitizer's
// handler; they get a handler instead that tells the two apart.
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

// Signals whose fault comes back when the handler returns (the instruction runs again).
bool faultRepeats(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

std::atomic<pid_t> gInterruptThread{0};
struct sigaction gPreviousAction[NSIG];

bool ignoredAtStart(int signal) {
  struct sigaction action {};
  return ::sigaction(signal, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
         action.sa_handler == SIG_IGN;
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

// A fault signal: sent by another process (kill, sigqueue), it goes to the interrupt thread,
// where it is blocked and waited for; raised by this process (a fault, abort()), the action
// that was there before the driver's takes it, as if the driver had never handled it.
void onFaultSignal(int signal, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  const pid_t self = ::getpid();
  if (info->si_code <= 0 && info->si_pid != self) {
    ::syscall(SYS_tgkill, self, gInterruptThread.load(), signal);
  } else {
    ::sigaction(signal, &gPreviousAction[signal], nullptr);
    if (info->si_code <= 0 || !faultRepeats(signal)) {
      ::raise(signal);  // delivered under the previous action once this handler returns
    }
  }
  errno = savedErrno;
}

}  // namespace

void handleInterrupts() {
  ::signal(SIGXFSZ, SIG_IGN);
  sigset_t waited;
  sigemptyset(&waited);
  for (const int signal : asynchronousSignals()) {
    if (!ignoredAtStart(signal)) {
      sigaddset(&waited, signal);
    }
  }
  std::vector<int> faults;
  for (const int signal : kFaultSignals) {
    if (!ignoredAtStart(signal)) {
      faults.push_back(signal);
    }
  }
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);

  // The interrupt thread also blocks the fault signals, so that only those passed on to it
  // reach it, and waits for both kinds.
  sigset_t all = waited;
  for (const int signal : faults) {
    sigaddset(&all, signal);
  }
  std::promise<void> started;
  std::future<void> running = started.get_future();
  std::thread([all, started = std::move(started)]() mutable {
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    gInterruptThread = static_cast<pid_t>(::syscall(SYS_gettid));
    started.set_value();
    waitForInterrupt(all);
  }).detach();
  running.wait();  // the fault handlers below pass signals on to that thread

  for (const int signal : faults) {
    struct sigaction action {};
    action.sa_sigaction = onFaultSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &gPreviousAction[signal]);
  }
}

void endRunIfPipeClosed() {
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    endRun(SIGPIPE);
  }
}

}  // namespace corvane::driver
