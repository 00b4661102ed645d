// The sixteen messages the Metal backend may send, each with the class of what it is sent to,
// as the object runtime's message log names them.
#pragma once

#include <set>
#include <string>
#include <utility>

namespace gputest {

// (receiver's class, selector)
using MetalMessage = std::pair<std::string, std::string>;

inline const std::set<MetalMessage>& metalBackendMessages() {
  static const std::set<MetalMessage> messages = {
      {"MTLDevice", "newCommandQueue"},
      {"NSString", "stringWithUTF8String:"},
      {"MTLDevice", "newLibraryWithSource:options:error:"},
      {"MTLLibrary", "newFunctionWithName:"},
      {"MTLDevice", "newComputePipelineStateWithFunction:error:"},
      {"MTLCommandQueue", "commandBuffer"},
      {"MTLCommandBuffer", "computeCommandEncoder"},
      {"MTLComputeCommandEncoder", "setComputePipelineState:"},
      {"MTLComputeCommandEncoder", "setBuffer:offset:atIndex:"},
      {"MTLComputeCommandEncoder", "setBytes:length:atIndex:"},
      {"MTLComputePipelineState", "threadExecutionWidth"},
      {"MTLComputePipelineState", "maxTotalThreadsPerThreadgroup"},
      {"MTLComputeCommandEncoder", "dispatchThreads:threadsPerThreadgroup:"},
      {"MTLComputeCommandEncoder", "endEncoding"},
      {"MTLCommandBuffer", "commit"},
      {"MTLCommandBuffer", "error"},
  };
  return messages;
}

}  // namespace gputest
