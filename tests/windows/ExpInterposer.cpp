#include "ExpInterposer.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace corvane::test {
namespace {

enum class Mode { kPass, kRecord, kSubstitute };

struct State {
  std::mutex mutex;
  Mode mode = Mode::kPass;
  bool reached = false;
  std::set<std::uint32_t> recorded;
  std::map<std::uint32_t, std::uint32_t> results;
  int missing = 0;
};

State& state() {
  static State s;
  return s;
}

using ExpFunction = float (*)(float);

ExpFunction libraryExp() {
  static const ExpFunction next = reinterpret_cast<ExpFunction>(dlsym(RTLD_NEXT, "expf"));
  if (next == nullptr) {
    throw std::runtime_error("the C library's expf cannot be found");
  }
  return next;
}

std::uint32_t bitsOf(float f) {
  std::uint32_t u = 0;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

float floatOf(std::uint32_t u) {
  float f = 0.0f;
  std::memcpy(&f, &u, sizeof(f));
  return f;
}

}  // namespace

bool ExpInterposer::active() {
  {
    const std::lock_guard<std::mutex> lock(state().mutex);
    state().reached = false;
  }
  // Through a dynamic lookup, as a plug-in's call is bound.
  const auto global = reinterpret_cast<ExpFunction>(dlsym(RTLD_DEFAULT, "expf"));
  if (global == nullptr) {
    return false;
  }
  static_cast<void>(global(1.0f));
  const std::lock_guard<std::mutex> lock(state().mutex);
  return state().reached;
}

void ExpInterposer::startRecording() {
  const std::lock_guard<std::mutex> lock(state().mutex);
  state().recorded.clear();
  state().mode = Mode::kRecord;
}

std::vector<float> ExpInterposer::stopRecording() {
  const std::lock_guard<std::mutex> lock(state().mutex);
  state().mode = Mode::kPass;
  std::vector<float> arguments;
  for (std::uint32_t bits : state().recorded) {
    arguments.push_back(floatOf(bits));
  }
  return arguments;
}

void ExpInterposer::startSubstituting(std::map<std::uint32_t, std::uint32_t> results) {
  const std::lock_guard<std::mutex> lock(state().mutex);
  state().results = std::move(results);
  state().missing = 0;
  state().mode = Mode::kSubstitute;
}

int ExpInterposer::stopSubstituting() {
  const std::lock_guard<std::mutex> lock(state().mutex);
  state().mode = Mode::kPass;
  state().results.clear();
  return state().missing;
}

}  // namespace corvane::test

extern "C" float expf(float x) noexcept {
  using corvane::test::Mode;
  corvane::test::State& s = corvane::test::state();
  {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.reached = true;
    if (s.mode == Mode::kRecord) {
      s.recorded.insert(corvane::test::bitsOf(x));
    } else if (s.mode == Mode::kSubstitute) {
      const auto found = s.results.find(corvane::test::bitsOf(x));
      if (found != s.results.end()) {
        return corvane::test::floatOf(found->second);
      }
      ++s.missing;
    }
  }
  return corvane::test::libraryExp()(x);
}
