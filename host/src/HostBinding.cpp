// Which host a context-free call serves: the thread's bound host, else the most recently
// constructed live one. This binding is the host library's only global state.
#include <algorithm>
#include <mutex>
#include <vector>

#include "HostState.h"

namespace corvane::host {

namespace {

struct LiveHosts {
  std::mutex mutex;
  // A host appears here from construction until destruction.
  std::vector<Host*> hosts;  // in order of construction
};

LiveHosts& liveHosts() {
  // A function-local static is built on first use, so registration works even during other static
  // initialisation.
  static LiveHosts live;
  return live;
}

// Each thread has its own bound host and active command.
thread_local Host* tBoundHost = nullptr;
thread_local detail::CommandContext* tCommand = nullptr;

}  // namespace

namespace detail {

void registerHost(Host* host) {
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.mutex);
  live.hosts.push_back(host);
}

void unregisterHost(Host* host) {
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.mutex);
  // Removes every occurrence of the host, keeping the rest in construction order.
  live.hosts.erase(std::remove(live.hosts.begin(), live.hosts.end(), host), live.hosts.end());
}

CommandContext* activeCommand(const Host& host) {
  // A command on this thread that serves another host gives null.
  return tCommand != nullptr && tCommand->host == &host ? tCommand : nullptr;
}

// Binds the command's host and saves the previous command so nested scopes restore it on exit.
CommandScope::CommandScope(CommandContext& context) : bind_(*context.host), previous_(tCommand) {
  tCommand = &context;
}

CommandScope::~CommandScope() { tCommand = previous_; }

FrameIO currentIO(const Host& host) {
  // Inside a command its own frame IO wins; otherwise the host's defaults are copied under the
  // lock.
  if (const CommandContext* command = activeCommand(host)) {
    return command->io;
  }
  std::lock_guard<std::mutex> lock(host.state().mutex);
  return host.state().defaults;
}

}  // namespace detail

Host* Host::current() {
  // A host bound on this thread takes precedence over the most recently constructed live one.
  if (tBoundHost != nullptr) {
    return tBoundHost;
  }
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.mutex);
  return live.hosts.empty() ? nullptr : live.hosts.back();
}

Host* Host::fromEffectRef(PF_ProgPtr ref) {
  if (ref == nullptr) {
    return nullptr;
  }
  LiveHosts& live = liveHosts();
  std::lock_guard<std::mutex> lock(live.mutex);
  // Linear search over live hosts comparing each host's effect_ref; an unknown ref gives null.
  for (Host* host : live.hosts) {
    if (host->effectRef() == ref) {
      return host;
    }
  }
  return nullptr;
}

// Saves the previous binding so nested Binds restore it on destruction.
Host::Bind::Bind(Host& host) : previous_(tBoundHost) { tBoundHost = &host; }

Host::Bind::~Bind() { tBoundHost = previous_; }

}  // namespace corvane::host
