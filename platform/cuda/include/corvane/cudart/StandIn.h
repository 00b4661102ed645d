// Test controls of the CUDA runtime stand-in (libcorvane_cudart_standin.so): the runtime that
// a build of the Windows plug-in links in place of NVIDIA's, so that every path of its CUDA
// backend runs on a machine without a GPU. It serves the entry points that nvcc's generated
// code calls (registration, configuration push and pop, kernel lookup and launch) and the
// public API that the backend and the simulated host call (devices, current device and last
// error per thread, streams, device memory, error texts). It reads the registered fat binary
// to choose an image for the current device, and a launch runs the kernel's CPU build (the
// CUDA kernel text compiled as C++) over grid x block, in order on its stream.
//
// Everything here is for tests and the simulated host; the plug-in's code calls only the
// runtime's own entry points. The state is one per process, shared by every library that
// links the stand-in.
#pragma once

#include <cuda_runtime_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvane/cudart/FatBinary.h"

#pragma GCC visibility push(default)
namespace corvane::cudart {

// ---- devices ---------------------------------------------------------------------------------

// A device of the stand-in, by its compute capability.
struct DeviceSpec {
  int major = 8;
  int minor = 6;
};

// The devices, ordinal 0 first. By default one device of compute capability 8.6.
std::vector<DeviceSpec> devices();
// Replaces the devices. Refused (false) while a stream or device memory exists, or for an
// empty list.
bool setDevices(const std::vector<DeviceSpec>& devices);

// ---- failures on demand ----------------------------------------------------------------------

enum class FaultSite {
  kDeviceQuery,        // cudaGetDevice
  kPushConfiguration,  // __cudaPushCallConfiguration (the <<<...>>> configuration)
  kLaunch,             // __cudaLaunchKernel / cudaLaunchKernel refuse the launch
  kExecution,          // an accepted launch faults while it runs: the kernel does not run and
                       // the next synchronisation of its stream returns the code
  kMalloc,             // cudaMalloc
  kStreamCreate,       // cudaStreamCreate, cudaStreamCreateWithFlags
};

// The next `times` calls at `site` fail with `code` (times < 0: every call until cleared),
// whatever thread makes them. Failures are reported like the runtime's own: the call returns
// the code and records it as the calling thread's last error.
void injectFault(FaultSite site, cudaError_t code, int times = 1);
// The next `times` calls of cudaGetDevice return cudaSuccess without writing the device (a
// caller that does not preset its variable then reads whatever it held). Cleared with the
// faults.
void answerDeviceQueriesWithoutDevice(int times = 1);
void clearFaults();

// Leaves `code` as the calling thread's last error, as an earlier failed call would.
void setLastError(cudaError_t code);

// ---- what the generated code registered ------------------------------------------------------

// One call of the generated registration or unregistration code.
struct RegistrationCall {
  enum class Entry { kRegisterFatBinary, kRegisterFunction, kRegisterFatBinaryEnd, kUnregister };
  Entry entry = Entry::kRegisterFatBinary;
  void** handle = nullptr;  // returned by kRegisterFatBinary, passed to the others

  // kRegisterFatBinary: the wrapper record as the runtime read it.
  const void* wrapper = nullptr;
  std::uint32_t wrapperMagic = 0;
  std::uint32_t wrapperVersion = 0;
  const void* fatBinary = nullptr;
  const void* wrapperFurtherData = nullptr;

  // kRegisterFunction: the arguments in order.
  const void* hostFunction = nullptr;
  std::string deviceFunction;
  std::string deviceName;
  int threadLimit = 0;
  std::array<const void*, 5> trailing = {};  // thread index, block index, block size, grid
                                             // size, warp size
};

// Every registration call since the process started (or since clearRegistrationCalls), in
// the order they were made.
std::vector<RegistrationCall> registrationCalls();
void clearRegistrationCalls();

// A fat binary registered now, with the functions registered for it.
struct RegisteredModule {
  void** handle = nullptr;
  bool complete = false;               // __cudaRegisterFatBinaryEnd was called
  std::optional<FatBinary> fatBinary;  // null when the wrapper or the fat binary is invalid
  std::vector<std::string> functions;  // device function names
};
std::vector<RegisteredModule> registeredModules();

// ---- launches --------------------------------------------------------------------------------

// One launch that reached the runtime (accepted or refused), as the launch stub passed it.
struct LaunchRecord {
  std::string function;  // the device function name ("" when the kernel handle was unknown)
  dim3 grid;
  dim3 block;
  std::size_t sharedMemory = 0;
  cudaStream_t stream = nullptr;
  int device = -1;           // the calling thread's current device
  unsigned imageTarget = 0;  // the chosen image's target (0 when none)
  bool imageIsPtx = false;
  cudaError_t result = cudaSuccess;
};
std::vector<LaunchRecord> launches();
void clearLaunches();

// ---- bookkeeping -----------------------------------------------------------------------------

// The calls of the runtime's entry points (public API and generated code's) made in this
// process, on any thread.
std::size_t runtimeCalls();

// Live streams and device allocations (the host's leak checks).
std::size_t liveStreams();
std::size_t liveAllocations();

// The error codes whose texts the stand-in knows (any other code reads as unrecognised).
std::vector<cudaError_t> knownErrorCodes();
// cudaGetErrorString gives `text` for `code` instead (a text of any length, for example) until
// resetControls, which invalidates the texts given out meanwhile.
void overrideErrorText(cudaError_t code, const std::string& text);
// cudaGetErrorString gives a null pointer for `code` instead of a text, as NVIDIA's Windows
// runtime does without a driver, until resetControls.
void withholdErrorText(cudaError_t code);

// When on, the runtime's teardown (at process exit or when the library unloads) writes one
// line to standard error: "cudart stand-in teardown: N fat binaries registered".
void reportAtTeardown(bool on);

// Clears the faults, the records of registration calls and launches, the error text overrides
// and withheld texts, the calling thread's last error and pushed configurations. Registrations,
// devices, streams, memory and the call counts stay.
void resetControls();

}  // namespace corvane::cudart
#pragma GCC visibility pop
