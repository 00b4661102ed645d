// Test controls of the Metal stand-in: a device's thread limits, makers that answer nil,
// command buffers that fail at commit, queues held from running their work, and the record of
// the dispatches that the queues have run.
//
// The library compiler needs no control: it accepts exactly the kernel texts it holds a CPU
// build of, and answers nil with an NSError for any other source.
#pragma once

#include <cstdint>
#include <vector>

#include "corvane/metal/Metal.h"

namespace corvane::metal {

// What the pipelines made on `device` from now on report as threadExecutionWidth and
// maxTotalThreadsPerThreadgroup (a new device: 32 and 1024).
CORVANE_METAL_API void setThreadLimits(id device, NSUInteger threadExecutionWidth,
                                       NSUInteger maxTotalThreadsPerThreadgroup);

// Messages that make an object. While switched on, the message answers nil (with an NSError
// in the error slot where it has one).
enum class Maker {
  kCommandQueue,    // -[MTLDevice newCommandQueue]
  kLibrary,         // -[MTLDevice newLibraryWithSource:options:error:]
  kFunction,        // -[MTLLibrary newFunctionWithName:]
  kPipeline,        // -[MTLDevice newComputePipelineStateWithFunction:error:]
  kCommandBuffer,   // -[MTLCommandQueue commandBuffer]
  kCommandEncoder,  // -[MTLCommandBuffer computeCommandEncoder]
};
CORVANE_METAL_API void setMakerFails(Maker maker, bool fails);

// While switched on, -commit puts the command buffer into the error state at once, with an
// NSError, and its work never runs.
CORVANE_METAL_API void setCommitFails(bool fails);

// While held, no queue starts running a committed command buffer; releasing lets them go on.
CORVANE_METAL_API void holdQueues(bool held);

// Waits until every live queue has run everything committed to it (the queues must not be
// held).
CORVANE_METAL_API void waitForAllQueues();

// Switches every control above back to its start (device limits excepted).
CORVANE_METAL_API void resetControls();

// One dispatch as a queue ran it.
struct DispatchRecord {
  struct Binding {
    NSUInteger index = 0;
    const void* buffer = nullptr;  // the MTLBuffer, or null for bytes
    NSUInteger offset = 0;
    std::vector<unsigned char> bytes;  // a copy of setBytes: data
  };
  const void* commandBuffer = nullptr;
  const void* queue = nullptr;
  const void* pipeline = nullptr;
  MTLSize threadsPerGrid = {};
  MTLSize threadsPerThreadgroup = {};
  MTLSize threadgroups = {};      // threadgroups per grid, partial ones included
  MTLSize lastThreadgroup = {};   // the threadgroup at the grid's far corner, cut to the grid
  std::uint64_t threadsRun = 0;   // positions the kernel ran at
  std::vector<Binding> bindings;  // in index order
};

// Recording is off at start; switching it on or clearing keeps the other state.
CORVANE_METAL_API void setDispatchRecording(bool on);
CORVANE_METAL_API void clearDispatchRecords();
CORVANE_METAL_API std::vector<DispatchRecord> dispatchRecords();

}  // namespace corvane::metal
