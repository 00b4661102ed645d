// The runtime's state and lifetime, and the test controls of StandIn.h.
#include "Runtime.h"

#include <cstdio>
#include <utility>

namespace corvane::cudart {

namespace detail {

// A function-local static is initialised once even when the first calls race, so every thread gets
// the same instance.
Runtime& runtime() {
  // Never destroyed: calls that arrive after the teardown find it in place.
  static Runtime* const instance = new Runtime;
  return *instance;
}

ThreadState& thisThread() {
  // Each thread starts on device 0 with no last error and no pushed configurations.
  thread_local ThreadState state;
  return state;
}

cudaError_t report(cudaError_t code) {
  // Success never clears the last error; only setLastError and resetControls overwrite it with
  // cudaSuccess.
  if (code != cudaSuccess) {
    thisThread().lastError = code;
  }
  return code;
}

cudaError_t lockedFault(Runtime& rt, FaultSite site) {
  const auto found = rt.faults.find(site);
  if (found == rt.faults.end()) {
    return cudaSuccess;
  }
  const cudaError_t code = found->second.code;
  // A positive count fires that many times and then removes the fault. For example, times 2 fails
  // two calls, and the second call erases the fault. A negative count never reaches zero here, so
  // it fires until cleared.
  if (found->second.remaining > 0 && --found->second.remaining == 0) {
    rt.faults.erase(found);
  }
  return code;
}

bool takeSilentDeviceQuery() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // Each positive count uses up one query. A negative count passes this check and never reaches
  // zero, so every query is answered silently until clearFaults or resetControls.
  if (rt.silentDeviceQueries == 0) {
    return false;
  }
  --rt.silentDeviceQueries;
  return true;
}

cudaError_t takeFault(FaultSite site) {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return lockedFault(rt, site);
}

std::shared_ptr<Stream> lockedStream(Runtime& rt, cudaStream_t handle) {
  if (handle == nullptr) {
    const int device = thisThread().device;
    // operator[] inserts an empty entry for a device not seen before, and it is filled with a new
    // stream under the same lock.
    std::shared_ptr<Stream>& stream = rt.defaultStreams[device];
    if (stream == nullptr) {
      stream = std::make_shared<Stream>(device);
    }
    return stream;
  }
  // Handles are the Stream addresses handed out by cudaStreamCreateWithFlags, so a destroyed or
  // foreign handle finds nothing here.
  const auto found = rt.streams.find(reinterpret_cast<const Stream*>(handle));
  return found != rt.streams.end() ? found->second : nullptr;
}

const Allocation* lockedAllocation(const Runtime& rt, const void* address, std::size_t size) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  // upper_bound finds the first allocation whose base is above the address; the entry before it is
  // the only one that can contain the address.
  auto found = rt.memory.upper_bound(at);
  if (found == rt.memory.begin()) {
    return nullptr;
  }
  --found;
  const std::uintptr_t offset = at - found->first;
  // Offset is checked before the subtraction so that `size - offset` cannot underflow. For
  // example, with base 1000 and size 100: address 1040 passes with size 60 and fails with size 61,
  // and address 1100 with size 0 passes.
  if (offset > found->second.size || size > found->second.size - offset) {
    return nullptr;
  }
  return &found->second;
}

cudaError_t synchronizeDevice(int device, bool takeErrors) {
  // Streams are collected under the lock and waited on after it is released, so other entry points
  // are not blocked while the streams drain. The shared pointers keep each stream alive even if it
  // is destroyed meanwhile.
  std::vector<std::shared_ptr<Stream>> streams;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    for (const auto& entry : rt.streams) {
      if (entry.second->device() == device) {
        streams.push_back(entry.second);
      }
    }
    const auto found = rt.defaultStreams.find(device);
    if (found != rt.defaultStreams.end()) {
      streams.push_back(found->second);
    }
  }
  cudaError_t first = cudaSuccess;
  for (const std::shared_ptr<Stream>& stream : streams) {
    // With takeErrors every stream is still synchronised, which clears its error, so any error
    // after the first one is dropped.
    if (!takeErrors) {
      stream->wait();
      continue;
    }
    const cudaError_t error = stream->synchronize();
    if (first == cudaSuccess) {
      first = error;
    }
  }
  return first;
}

namespace {

// The runtime's own teardown: made when the library loads, before any plug-in linked to it
// registers its kernels, so that it runs after their unregistration at exit. Later calls
// return cudaErrorCudartUnloading.
class Lifetime {
 public:
  Lifetime() { runtime(); }
  ~Lifetime() {
    Runtime& rt = runtime();
    std::map<const Stream*, std::shared_ptr<Stream>> streams;
    std::map<int, std::shared_ptr<Stream>> defaultStreams;
    {
      const std::lock_guard<std::mutex> lock(rt.mutex);
      // Set first, so that entry points arriving afterwards return cudaErrorCudartUnloading
      // instead of using the emptied maps.
      rt.tornDown = true;
      // Swapping the streams into locals means they are destroyed at the end of this destructor,
      // outside the runtime lock, unless another holder still shares them.
      streams.swap(rt.streams);
      defaultStreams.swap(rt.defaultStreams);
      if (rt.reportAtTeardown) {
        std::fprintf(stderr, "cudart stand-in teardown: %zu fat binaries registered\n",
                     rt.modules.size());
        std::fflush(stderr);
      }
    }
    // The streams finish their work and stop here.
  }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;
};

const Lifetime gLifetime;

}  // namespace

}  // namespace detail

// ---- test controls ---------------------------------------------------------------------------

using detail::Runtime;
using detail::runtime;

std::vector<DeviceSpec> devices() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.devices;
}

bool setDevices(const std::vector<DeviceSpec>& specs) {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // Devices can be replaced only while no caller-made stream or allocation exists, and an empty
  // list is refused. Existing null streams are dropped so that the next use makes fresh ones for
  // the new devices.
  if (specs.empty() || !rt.streams.empty() || !rt.memory.empty()) {
    return false;
  }
  rt.devices = specs;
  rt.defaultStreams.clear();
  return true;
}

void injectFault(FaultSite site, cudaError_t code, int times) {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  // Zero times or a success code removes any fault at the site; a negative count keeps the fault
  // firing until cleared.
  if (times == 0 || code == cudaSuccess) {
    rt.faults.erase(site);
  } else {
    rt.faults[site] = detail::Fault{code, times};
  }
}

void clearFaults() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.faults.clear();
  rt.silentDeviceQueries = 0;
}

void answerDeviceQueriesWithoutDevice(int times) {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.silentDeviceQueries = times;
}

// A relaxed load is enough here because it reads a count and orders nothing against the rest of
// the state.
std::size_t runtimeCalls() { return runtime().calls.load(std::memory_order_relaxed); }

void setLastError(cudaError_t code) { detail::thisThread().lastError = code; }

std::vector<RegistrationCall> registrationCalls() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.registrationCalls;
}

void clearRegistrationCalls() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.registrationCalls.clear();
}

std::vector<RegisteredModule> registeredModules() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  std::vector<RegisteredModule> modules;
  for (const auto& module : rt.modules) {
    RegisteredModule m;
    m.handle = reinterpret_cast<void**>(module.get());
    m.complete = module->complete;
    m.fatBinary = module->fatBinary;
    for (const auto& function : module->functions) {
      m.functions.push_back(function->name);
    }
    modules.push_back(std::move(m));
  }
  return modules;
}

std::vector<LaunchRecord> launches() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.launches;
}

void clearLaunches() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.launches.clear();
}

std::size_t liveStreams() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.streams.size();
}

std::size_t liveAllocations() {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  return rt.memory.size();
}

void reportAtTeardown(bool on) {
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  rt.reportAtTeardown = on;
}

void resetControls() {
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    rt.faults.clear();
    rt.silentDeviceQueries = 0;
    rt.registrationCalls.clear();
    rt.launches.clear();
    rt.errorTexts.clear();
    rt.withheldTexts.clear();
  }
  // Only the calling thread's state is reset; other threads keep their last error and pushed
  // configurations. Streams, memory, modules and devices are left as they are.
  detail::ThreadState& thread = detail::thisThread();
  thread.lastError = cudaSuccess;
  thread.configurations.clear();
}

}  // namespace corvane::cudart
