// What a host needs of the Metal stand-in besides messages: the system device, and the Metal
// types and values that travel in messages. The objects themselves (devices, queues, buffers,
// command buffers) are reached by message sends through objc_msgSend, as on macOS.
//
// Messages the stand-in answers (all others abort as unrecognised):
//   NSString   +stringWithUTF8String:  -UTF8String  (CFSTR's constant strings are NSStrings too:
//              NSConstantString, made by __CFStringMakeConstantString, <CoreFoundation/...>)
//   NSError    -code  -domain  -localizedDescription
//   MTLDevice  -name  -newCommandQueue  -newBufferWithLength:options:
//              -newLibraryWithSource:options:error:  -newComputePipelineStateWithFunction:error:
//   MTLCommandQueue  -commandBuffer
//   MTLBuffer  -contents  -length
//   MTLLibrary  -newFunctionWithName:          MTLFunction  -name
//   MTLComputePipelineState  -threadExecutionWidth  -maxTotalThreadsPerThreadgroup
//   MTLCommandBuffer  -computeCommandEncoder  -commit  -waitUntilCompleted  -status  -error
//   MTLComputeCommandEncoder  -setComputePipelineState:  -setBuffer:offset:atIndex:
//              -setBytes:length:atIndex:  -dispatchThreads:threadsPerThreadgroup:  -endEncoding
// Objects from a message starting with "new" come with one reference for the caller; all
// others are handed out without one (autoreleased, or owned by their receiver).
#pragma once

#include <objc/objc.h>

#define CORVANE_METAL_API __attribute__((visibility("default")))

typedef unsigned long NSUInteger;
typedef long NSInteger;

struct MTLSize {
  NSUInteger width;
  NSUInteger height;
  NSUInteger depth;
};

enum : NSUInteger {
  MTLCommandBufferStatusNotEnqueued = 0,
  MTLCommandBufferStatusEnqueued = 1,
  MTLCommandBufferStatusCommitted = 2,
  MTLCommandBufferStatusScheduled = 3,
  MTLCommandBufferStatusCompleted = 4,
  MTLCommandBufferStatusError = 5,
};

enum : NSUInteger {
  MTLResourceStorageModeShared = 0,
};

extern "C" {
// A new device with one reference for the caller. Unlike the system's, each call makes
// another device, so that tests may give each its own settings and counts.
CORVANE_METAL_API id MTLCreateSystemDefaultDevice(void);
}
