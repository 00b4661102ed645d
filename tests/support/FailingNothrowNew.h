// The non-throwing operator new of a test program, which can fail the allocations of one size:
// GPU device set-up allocates its per-device record with it, so a test can make exactly that
// allocation fail. Include this header in one source of the program only (it defines the
// replacement operator).
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

namespace failingnew {

// Allocations of this size fail while it is not 0.
inline std::atomic<std::size_t> gFailSize{0};

}  // namespace failingnew

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  const std::size_t failing = failingnew::gFailSize.load();
  if (failing != 0 && size == failing) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
