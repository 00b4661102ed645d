// The kernel texts that the stand-in's library compiler accepts: each text exactly as the
// stand-in compiled it for the CPU, with the kernels of that CPU build. No other source
// compiles here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::metal {

// Buffer indices of a compute encoder: 0 to 30.
constexpr std::size_t kMaxBindings = 31;

// What a dispatch binds at one index: the memory of a buffer from its offset on, or a copy of
// setBytes: data; null where nothing is bound.
struct BoundMemory {
  void* data = nullptr;
  std::size_t length = 0;
};

struct KernelArguments {
  BoundMemory bindings[kMaxBindings];
};

struct ThreadPosition {
  std::uint32_t x;
  std::uint32_t y;
  std::uint32_t z;
};

// One kernel function of a CPU build.
struct KernelFunction {
  const char* name;
  // Null when the bound memory is what the kernel's arguments need, else what is wrong.
  const char* (*checkArguments)(const KernelArguments& arguments);
  // Runs the kernel for one thread.
  void (*run)(const KernelArguments& arguments, ThreadPosition position);
};

struct KernelText {
  const char* text;  // NUL-terminated, compared byte for byte
  const KernelFunction* functions;
  std::size_t functionCount;
};

// The text with a CPU build that is `source` byte for byte, or null.
const KernelText* kernelTextFor(const char* source);

}  // namespace corvane::metal
