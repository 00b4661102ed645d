// The stand-in's state, one per process: devices, streams, device memory, registered fat
// binaries and their functions, failures on demand and the records that tests read; and the
// state of each calling thread (current device, last error, pushed launch configurations).
#pragma once

#include <cuda_runtime_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CpuKernels.h"
#include "Stream.h"
#include "corvane/cudart/FatBinary.h"
#include "corvane/cudart/GeneratedCode.h"
#include "corvane/cudart/StandIn.h"

namespace corvane::cudart::detail {

struct Module;

// A registered kernel: the launch stub's address, the device function's name and its CPU
// build (null when the stand-in has none).
struct Function {
  Module* module = nullptr;
  const void* hostFunction = nullptr;
  std::string name;
  const device::CpuKernel* cpu = nullptr;
};

struct Module {
  const void* wrapper = nullptr;
  std::optional<FatBinary> fatBinary;
  bool complete = false;
  std::vector<std::unique_ptr<Function>> functions;
};

struct Allocation {
  int device = 0;
  std::size_t size = 0;
};

struct Fault {
  cudaError_t code = cudaSuccess;
  int remaining = 0;  // negative: until cleared
};

struct LaunchConfiguration {
  dim3 grid;
  dim3 block;
  std::size_t sharedMemory = 0;
  cudaStream_t stream = nullptr;
};

struct ThreadState {
  int device = 0;
  cudaError_t lastError = cudaSuccess;
  std::vector<LaunchConfiguration> configurations;  // pushed, not yet popped
};

struct Runtime {
  std::atomic<std::size_t> calls{0};  // of the entry points; the one member not under the mutex
  std::mutex mutex;                   // guards every other member
  std::vector<DeviceSpec> devices{DeviceSpec{}};
  std::map<const Stream*, std::shared_ptr<Stream>> streams;  // made by cudaStreamCreate
  std::map<int, std::shared_ptr<Stream>> defaultStreams;     // the null stream of each device
  std::map<std::uintptr_t, Allocation> memory;               // by base address
  std::vector<std::unique_ptr<Module>> modules;
  std::map<FaultSite, Fault> faults;
  std::vector<RegistrationCall> registrationCalls;
  std::vector<LaunchRecord> launches;
  std::map<cudaError_t, std::string> errorTexts;  // overrides of the texts
  std::map<cudaError_t, bool> withheldTexts;      // codes whose text is a null pointer
  int silentDeviceQueries = 0;  // cudaGetDevice calls to answer without writing the device
  bool tornDown = false;
  bool reportAtTeardown = false;
};

// The process's runtime; it lives until the process ends.
Runtime& runtime();
ThreadState& thisThread();

// Counts a call of one of the runtime's entry points; every entry point (public API and
// generated code's) begins with it.
inline void countCall() { runtime().calls.fetch_add(1, std::memory_order_relaxed); }

// Records `code` as the calling thread's last error when it is an error; returns it.
cudaError_t report(cudaError_t code);

// The code of a failure injected at `site` (and counts it), or cudaSuccess. Locks the
// runtime; `lockedFault` expects it locked.
cudaError_t takeFault(FaultSite site);
cudaError_t lockedFault(Runtime& rt, FaultSite site);

// Whether this cudaGetDevice call is one to answer without writing the device (and counts
// it). Locks the runtime.
bool takeSilentDeviceQuery();

// The stream for a handle on the calling thread (null: the current device's null stream),
// or null when the handle is unknown. Expects the runtime locked.
std::shared_ptr<Stream> lockedStream(Runtime& rt, cudaStream_t handle);

// The allocation containing [address, address + size), or null. Expects the runtime locked.
const Allocation* lockedAllocation(const Runtime& rt, const void* address, std::size_t size);

// Waits for every stream of `device` (the legacy null stream's ordering). With `takeErrors`
// the streams' execution errors are taken and the first is returned (cudaDeviceSynchronize);
// without, they stay for each stream's own synchronisation (copies, cudaFree). Call without
// the lock.
cudaError_t synchronizeDevice(int device, bool takeErrors);

}  // namespace corvane::cudart::detail
