// Launches: the configuration that <<<...>>> pushes and the launch stub pops, and the launch
// itself, which chooses the registered image that the current device can run and queues the
// kernel's CPU build on the stream with a copy of its arguments.
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Runtime.h"

using corvane::cudart::DeviceSpec;
using corvane::cudart::FatBinary;
using corvane::cudart::FatBinaryEntry;
using corvane::cudart::FaultSite;
using corvane::cudart::LaunchRecord;
using corvane::cudart::detail::Function;
using corvane::cudart::detail::LaunchConfiguration;
using corvane::cudart::detail::lockedFault;
using corvane::cudart::detail::lockedStream;
using corvane::cudart::detail::report;
using corvane::cudart::detail::Runtime;
using corvane::cudart::detail::runtime;
using corvane::cudart::detail::Stream;
using corvane::cudart::detail::thisThread;
namespace device = corvane::cudart::device;

namespace {

// The limits of every device of compute capability 7.5 and newer.
constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxBlockX = 1024;
constexpr unsigned kMaxBlockY = 1024;
constexpr unsigned kMaxBlockZ = 64;
// The x dimension of a grid may reach 2^31 - 1; y and z stop at 65535.
constexpr unsigned kMaxGridX = 0x7FFFFFFFu;
constexpr unsigned kMaxGridYZ = 65535;

// Each block dimension is checked alone, then their product: 32 x 32 x 1 = 1024 passes, 32 x 32 x
// 2 = 2048 is refused. Any zero dimension, in block or grid, is refused.
bool validConfiguration(const dim3& grid, const dim3& block) {
  if (block.x == 0 || block.y == 0 || block.z == 0 || block.x > kMaxBlockX ||
      block.y > kMaxBlockY || block.z > kMaxBlockZ) {
    return false;
  }
  if (std::uint64_t{block.x} * block.y * block.z > kMaxThreadsPerBlock) {
    return false;
  }
  return grid.x != 0 && grid.y != 0 && grid.z != 0 && grid.x <= kMaxGridX && grid.y <= kMaxGridYZ &&
         grid.z <= kMaxGridYZ;
}

// The image a device runs: device code of its major version with an equal or lower minor
// (the newest such), else PTX for an equal or lower capability (the newest), else none.
const FatBinaryEntry* chooseImage(const FatBinary& fat, const DeviceSpec& spec) {
  // 8.6 gives 86. With images sm_80, sm_86, sm_90 and compute_75 PTX: a device 8.6 or 8.9 gets
  // sm_86, 9.0 gets sm_90, 7.5 gets the PTX (no major-7 ELF), and 12.0 gets the PTX too, since 120
  // / 10 is 12.
  const auto capability = static_cast<unsigned>(spec.major * 10 + spec.minor);
  const FatBinaryEntry* elf = nullptr;
  const FatBinaryEntry* ptx = nullptr;
  for (const FatBinaryEntry& entry : fat.entries) {
    if (entry.kind == FatBinaryEntry::Kind::kElf &&
        entry.target / 10 == static_cast<unsigned>(spec.major) && entry.target <= capability &&
        (elf == nullptr || entry.target > elf->target)) {
      elf = &entry;
    } else if (entry.kind == FatBinaryEntry::Kind::kPtx && entry.target <= capability &&
               (ptx == nullptr || entry.target > ptx->target)) {
      // Kept only as the fallback; any matching ELF wins below even when the PTX's target is
      // higher.
      ptx = &entry;
    }
  }
  return elf != nullptr ? elf : ptx;
}

// The registered function for a kernel handle or a launch stub's address. Expects the
// runtime locked.
const Function* lockedFunction(const Runtime& rt, const void* key, bool byHostFunction) {
  // Searches every module in registration order; the first match wins. By handle the key is
  // compared with the Function object's own address.
  for (const auto& module : rt.modules) {
    for (const auto& function : module->functions) {
      if (byHostFunction ? function->hostFunction == key : function.get() == key) {
        return function.get();
      }
    }
  }
  return nullptr;
}

// The values of a launch's arguments, copied when the launch is queued: the caller's array
// points into its own stack frame.
class ArgumentCopy {
 public:
  // Each slot is rounded up to a multiple of max_align_t's alignment so every copy is aligned for
  // any type; e.g. sizes 8 and 4 with alignment 16 give offsets 0 and 16, total 32, and 32 / 16 +
  // 1 = 3 units. The + 1 keeps the buffer non-empty with no parameters, and args is not read then.
  ArgumentCopy(const device::CpuKernel& kernel, void* const* args) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    for (std::size_t i = 0; i < kernel.parameterCount; ++i) {
      offsets.push_back(total);
      total += (kernel.parameterSizes[i] + kAlign - 1) / kAlign * kAlign;
    }
    bytes_ = std::make_unique<std::max_align_t[]>(total / kAlign + 1);
    auto* base = reinterpret_cast<unsigned char*>(bytes_.get());
    for (std::size_t i = 0; i < kernel.parameterCount; ++i) {
      // The number of bytes copied comes from the CPU build's parameter sizes, not from the
      // caller.
      std::memcpy(base + offsets[i], args[i], kernel.parameterSizes[i]);
      pointers_.push_back(base + offsets[i]);
    }
  }
  // Valid while this object lives; the queued task holds it by shared_ptr.
  void* const* pointers() const { return pointers_.data(); }

 private:
  std::unique_ptr<std::max_align_t[]> bytes_;
  std::vector<void*> pointers_;
};

cudaError_t launch(const void* key, bool byHostFunction, dim3 grid, dim3 block, void** args,
                   size_t sharedMem, cudaStream_t stream) {
  // Read before taking the lock: the thread's state is its own.
  const int current = thisThread().device;
  Runtime& rt = runtime();
  const std::lock_guard<std::mutex> lock(rt.mutex);
  if (rt.tornDown) {
    return report(cudaErrorCudartUnloading);
  }
  LaunchRecord record;
  record.grid = grid;
  record.block = block;
  record.sharedMemory = sharedMem;
  record.stream = stream;
  record.device = current;
  // Every outcome past the teardown check is recorded in rt.launches with its result and reported;
  // a launch refused by teardown is not recorded.
  const auto finish = [&](cudaError_t result) {
    record.result = result;
    rt.launches.push_back(record);
    return report(result);
  };

  // The order of the checks decides which error a bad launch gets; e.g. an unknown handle with a
  // zero grid gives cudaErrorInvalidDeviceFunction.
  const cudaError_t refused = lockedFault(rt, FaultSite::kLaunch);
  if (refused != cudaSuccess) {
    return finish(refused);
  }
  const Function* function = lockedFunction(rt, key, byHostFunction);
  if (function == nullptr) {
    return finish(cudaErrorInvalidDeviceFunction);
  }
  // From here on the record carries the name; earlier refusals record "".
  record.function = function->name;
  if (!validConfiguration(grid, block)) {
    return finish(cudaErrorInvalidConfiguration);
  }
  if (current < 0 || current >= static_cast<int>(rt.devices.size())) {
    return finish(cudaErrorInvalidDevice);
  }
  // The stream must exist and belong to the calling thread's current device.
  const std::shared_ptr<Stream> target = lockedStream(rt, stream);
  if (target == nullptr || target->device() != current) {
    return finish(cudaErrorInvalidResourceHandle);
  }
  if (!function->module->fatBinary) {
    return finish(cudaErrorInvalidKernelImage);
  }
  const FatBinaryEntry* image =
      chooseImage(*function->module->fatBinary, rt.devices[static_cast<std::size_t>(current)]);
  if (image == nullptr) {
    return finish(cudaErrorNoKernelImageForDevice);
  }
  record.imageTarget = image->target;
  record.imageIsPtx = image->kind == FatBinaryEntry::Kind::kPtx;
  // A chosen ELF image must define the function; a PTX image is accepted without a check.
  if (!record.imageIsPtx && !corvane::cudart::elfImageDefinesFunction(*image, function->name)) {
    return finish(cudaErrorInvalidDeviceFunction);
  }
  if (function->cpu == nullptr) {
    return finish(cudaErrorInvalidDeviceFunction);
  }
  // Null args are allowed only for a kernel without parameters.
  if (args == nullptr && function->cpu->parameterCount != 0) {
    return finish(cudaErrorInvalidValue);
  }

  // Whether the run faults is decided when the launch is queued, after every check has passed; a
  // faulted task returns the code instead of running the kernel.
  const cudaError_t fault = lockedFault(rt, FaultSite::kExecution);
  // Copied now, because the caller's args point into its own stack frame, which is gone by the
  // time the queued task runs.
  auto arguments = std::make_shared<ArgumentCopy>(*function->cpu, args);
  const device::GridShape shape = {{grid.x, grid.y, grid.z}, {block.x, block.y, block.z}};
  // Everything is captured by value, so the task depends on nothing of this call; it runs later,
  // in order, on the stream.
  target->enqueue([kernel = function->cpu, shape, arguments, fault] {
    if (fault != cudaSuccess) {
      return fault;
    }
    kernel->run(shape, arguments->pointers());
    return cudaSuccess;
  });
  // Success means queued, not run; the kernel's outcome comes back at synchronisation.
  return finish(cudaSuccess);
}

}  // namespace

// The runtime's entry points are the library's exports.
#pragma GCC visibility push(default)
extern "C" {

// Returns the error code as unsigned, cudaSuccess being 0.
unsigned __cudaPushCallConfiguration(dim3 gridDim, dim3 blockDim, size_t sharedMem,
                                     struct CUstream_st* stream) {
  corvane::cudart::detail::countCall();
  cudaError_t refused = cudaSuccess;
  {
    Runtime& rt = runtime();
    const std::lock_guard<std::mutex> lock(rt.mutex);
    // Teardown takes precedence over an injected fault.
    refused =
        rt.tornDown ? cudaErrorCudartUnloading : lockedFault(rt, FaultSite::kPushConfiguration);
  }
  if (refused != cudaSuccess) {
    return static_cast<unsigned>(report(refused));
  }
  // Configurations stack per thread, so nested pushes are popped newest first.
  thisThread().configurations.push_back(LaunchConfiguration{gridDim, blockDim, sharedMem, stream});
  return cudaSuccess;
}

cudaError_t __cudaPopCallConfiguration(dim3* gridDim, dim3* blockDim, size_t* sharedMem,
                                       void* stream) {
  corvane::cudart::detail::countCall();
  std::vector<LaunchConfiguration>& pushed = thisThread().configurations;
  // Nothing is popped when any output is null or nothing was pushed; each case reports
  // cudaErrorMissingConfiguration.
  if (pushed.empty() || gridDim == nullptr || blockDim == nullptr || sharedMem == nullptr ||
      stream == nullptr) {
    return report(cudaErrorMissingConfiguration);
  }
  const LaunchConfiguration configuration = pushed.back();
  pushed.pop_back();
  *gridDim = configuration.grid;
  *blockDim = configuration.block;
  *sharedMem = configuration.sharedMemory;
  *static_cast<cudaStream_t*>(stream) = configuration.stream;
  return cudaSuccess;
}

// The kernel handle is matched against the registered Function's address.
cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 gridDim, dim3 blockDim, void** args,
                               size_t sharedMem, cudaStream_t stream) {
  corvane::cudart::detail::countCall();
  return launch(kernel, false, gridDim, blockDim, args, sharedMem, stream);
}

// The launch of the generated code of earlier toolkits, by the launch stub's address.
cudaError_t cudaLaunchKernel(const void* func, dim3 gridDim, dim3 blockDim, void** args,
                             size_t sharedMem, cudaStream_t stream) {
  // Matched by the launch stub's host address given at registration instead.
  corvane::cudart::detail::countCall();
  return launch(func, true, gridDim, blockDim, args, sharedMem, stream);
}

}  // extern "C"
#pragma GCC visibility pop
