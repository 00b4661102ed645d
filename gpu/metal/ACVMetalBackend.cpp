// The Metal backend. Metal and Foundation are reached by message sends through the object
// runtime, each cast to the method's exact type; references are taken and given back with
// objc_retain and objc_release. It sends exactly these messages: newCommandQueue (only when
// the host gives no queue), stringWithUTF8String:, newLibraryWithSource:options:error:,
// newFunctionWithName: and newComputePipelineStateWithFunction:error: at set-up;
// commandBuffer, computeCommandEncoder, setComputePipelineState:, setBuffer:offset:atIndex:
// (twice), setBytes:length:atIndex:, threadExecutionWidth, maxTotalThreadsPerThreadgroup,
// dispatchThreads:threadsPerThreadgroup:, endEncoding, commit and error per frame.
//
// The function's name is a constant string (CFSTR). The kernel text's string object, the
// command buffer, the encoder and the error objects come without a reference for the caller:
// the backend takes none, gives none back and opens no autorelease pool of its own (the host
// drains its pool after each command).
#include "ACVMetalBackend.h"

#include <CoreFoundation/CoreFoundation.h>
#include <objc/message.h>
#include <objc/objc.h>
#include <objc/runtime.h>

#include <new>

#include "ACVErrors.h"
#include "ACVGpuDeviceSuite.h"
#include "ACVKernelParams.h"
#include "ACVKernelSource.h"
#include "ACVMetalDeviceData.h"

// Exported by the object runtime, declared in none of its public headers.
extern "C" id objc_retain(id object);
extern "C" void objc_release(id object);

namespace {

// Metal's NSUInteger and MTLSize, as the 64-bit platforms lay them out.
using MetalUInteger = unsigned long;
struct MetalSize {
  MetalUInteger width;
  MetalUInteger height;
  MetalUInteger depth;
};

// objc_msgSend as a function of the method's type: (receiver, selector, arguments...).
template <typename Method>
Method* messenger() {
  return reinterpret_cast<Method*>(objc_msgSend);
}

// ---- the messages, one function each, with the method's exact type ----------------------------

id newCommandQueue(id device) {
  return messenger<id(id, SEL)>()(device, sel_registerName("newCommandQueue"));
}

// A class method: the receiver is the class object itself.
id stringWithUTF8String(const char* text) {
  return messenger<id(Class, SEL, const char*)>()(objc_getClass("NSString"),
                                                  sel_registerName("stringWithUTF8String:"), text);
}

id newLibraryWithSource(id device, id source, id options, id* error) {
  return messenger<id(id, SEL, id, id, id*)>()(
      device, sel_registerName("newLibraryWithSource:options:error:"), source, options, error);
}

id newFunctionWithName(id library, id name) {
  return messenger<id(id, SEL, id)>()(library, sel_registerName("newFunctionWithName:"), name);
}

id newComputePipelineStateWithFunction(id device, id function, id* error) {
  return messenger<id(id, SEL, id, id*)>()(
      device, sel_registerName("newComputePipelineStateWithFunction:error:"), function, error);
}

id commandBuffer(id queue) {
  return messenger<id(id, SEL)>()(queue, sel_registerName("commandBuffer"));
}

id computeCommandEncoder(id buffer) {
  return messenger<id(id, SEL)>()(buffer, sel_registerName("computeCommandEncoder"));
}

void setComputePipelineState(id encoder, id pipeline) {
  messenger<void(id, SEL, id)>()(encoder, sel_registerName("setComputePipelineState:"), pipeline);
}

void setBuffer(id encoder, id buffer, MetalUInteger offset, MetalUInteger index) {
  messenger<void(id, SEL, id, MetalUInteger, MetalUInteger)>()(
      encoder, sel_registerName("setBuffer:offset:atIndex:"), buffer, offset, index);
}

void setBytes(id encoder, const void* bytes, MetalUInteger length, MetalUInteger index) {
  messenger<void(id, SEL, const void*, MetalUInteger, MetalUInteger)>()(
      encoder, sel_registerName("setBytes:length:atIndex:"), bytes, length, index);
}

MetalUInteger threadExecutionWidth(id pipeline) {
  return messenger<MetalUInteger(id, SEL)>()(pipeline, sel_registerName("threadExecutionWidth"));
}

MetalUInteger maxTotalThreadsPerThreadgroup(id pipeline) {
  return messenger<MetalUInteger(id, SEL)>()(pipeline,
                                             sel_registerName("maxTotalThreadsPerThreadgroup"));
}

void dispatchThreads(id encoder, MetalSize threadsPerGrid, MetalSize threadsPerThreadgroup) {
  messenger<void(id, SEL, MetalSize, MetalSize)>()(
      encoder, sel_registerName("dispatchThreads:threadsPerThreadgroup:"), threadsPerGrid,
      threadsPerThreadgroup);
}

void endEncoding(id encoder) {
  messenger<void(id, SEL)>()(encoder, sel_registerName("endEncoding"));
}

void commit(id buffer) { messenger<void(id, SEL)>()(buffer, sel_registerName("commit")); }

id commandBufferError(id buffer) {
  return messenger<id(id, SEL)>()(buffer, sel_registerName("error"));
}

// ---- set-up -----------------------------------------------------------------------------------

bool deviceUsable(const PF_GPUDeviceInfo& info) {
  return info.compatibleB && info.device_framework == PF_GPU_Framework_METAL &&
         info.devicePV != nullptr;
}

// The compute pipeline state of ae_corvane compiled from source for `device`, or null. The
// library and the function are released before the return, whatever the outcome.
id makePipeline(id device) {
  id error = nullptr;  // examined by nobody: the outcome is the object or null
  id source = stringWithUTF8String(ACVMetalKernelSource);
  id library = newLibraryWithSource(device, source, nullptr, &error);
  if (library == nullptr) {
    return nullptr;
  }
  // The function's name is a constant string (toll-free bridged to NSString).
  id function = newFunctionWithName(
      library, reinterpret_cast<id>(const_cast<struct __CFString*>(CFSTR("ae_corvane"))));
  if (function == nullptr) {
    objc_release(library);
    return nullptr;
  }
  id pipeline = newComputePipelineStateWithFunction(device, function, &error);
  objc_release(function);
  objc_release(library);
  return pipeline;
}

// Set-up once the suite is held.
PF_Err setupDevice(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                   PF_GPUDeviceSetupExtra* extra) {
  PF_GPUDeviceInfo info = {};
  const PF_Err infoErr =
      suite->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
  if (infoErr != PF_Err_NONE) {
    return infoErr;
  }
  if (!deviceUsable(info)) {
    extra->output->gpu_data = nullptr;
    return PF_Err_NONE;
  }
  const auto device = static_cast<id>(info.devicePV);

  // The host's queue, or one of our own whose only reference ends in the record.
  id madeQueue = nullptr;
  auto queue = static_cast<id>(info.command_queuePV);
  if (queue == nullptr) {
    madeQueue = newCommandQueue(device);
    if (madeQueue == nullptr) {
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    queue = madeQueue;
  }

  id pipeline = makePipeline(device);
  if (pipeline == nullptr) {
    objc_release(madeQueue);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  auto* record = new (std::nothrow) ACVMetalDeviceData;
  if (record == nullptr) {
    objc_release(pipeline);
    objc_release(madeQueue);
    return PF_Err_OUT_OF_MEMORY;
  }
  record->device = objc_retain(device);
  record->queue = objc_retain(queue);
  record->pipeline = pipeline;
  objc_release(madeQueue);  // the record's reference is now the only one

  extra->output->gpu_data = record;
  return PF_Err_NONE;
}

// ---- render -----------------------------------------------------------------------------------

// Threadgroups one execution width wide (1 when the pipeline reports 0) and as many rows as
// the pipeline allows, at least 1 and at most 16.
MetalSize threadgroupSize(id pipeline) {
  MetalUInteger width = threadExecutionWidth(pipeline);
  if (width == 0) {
    width = 1;
  }
  const MetalUInteger maxThreads = maxTotalThreadsPerThreadgroup(pipeline);
  MetalUInteger height = maxThreads / width;
  if (height == 0) {
    height = 1;
  }
  if (height > 16) {
    height = 16;
  }
  return MetalSize{width, height, 1};
}

// Render once the record has been checked and the suite is held.
PF_Err renderFrame(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                   const ACVMetalDeviceData& record, PF_EffectWorld* output, PF_EffectWorld* input,
                   const ACVRenderInfo& info) {
  void* inputBuffer = nullptr;
  PF_Err err = ACVGpuWorldMemory(in_data, suite, input, &inputBuffer);
  if (err != PF_Err_NONE) {
    return err;
  }
  void* outputBuffer = nullptr;
  err = ACVGpuWorldMemory(in_data, suite, output, &outputBuffer);
  if (err != PF_Err_NONE) {
    return err;
  }

  const ACVKernelParams params = ACVMakeKernelParams(output, input, info);

  id buffer = commandBuffer(record.queue);
  if (buffer == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  id encoder = computeCommandEncoder(buffer);
  if (encoder == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  setComputePipelineState(encoder, record.pipeline);
  setBuffer(encoder, static_cast<id>(inputBuffer), 0, 0);
  setBuffer(encoder, static_cast<id>(outputBuffer), 0, 1);
  setBytes(encoder, &params, sizeof(params), 2);
  const MetalSize threadgroup = threadgroupSize(record.pipeline);
  // One thread per output pixel; the last threadgroups of a row or column may be partial.
  dispatchThreads(encoder, MetalSize{params.width, params.height, 1}, threadgroup);
  endEncoding(encoder);

  commit(buffer);  // the frame completes on the queue; nothing waits for it here
  return commandBufferError(buffer) != nullptr ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

}  // namespace

PF_Err ACVMetalDeviceSetup(PF_InData* in_data, PF_OutData* /*out_data*/,
                           PF_GPUDeviceSetupExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (extra->input->what_gpu != PF_GPU_Framework_METAL) {
    extra->output->gpu_data = nullptr;
    return PF_Err_NONE;
  }
  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite suite(in_data);
    return setupDevice(in_data, suite, extra);
  });
}

PF_Err ACVMetalDeviceSetdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                             PF_GPUDeviceSetdownExtra* extra) {
  if (extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto* record = static_cast<ACVMetalDeviceData*>(extra->input->gpu_data);
  if (record == nullptr) {
    return PF_Err_NONE;
  }
  objc_release(record->pipeline);
  objc_release(record->queue);
  objc_release(record->device);
  delete record;
  return PF_Err_NONE;
}

PF_Err ACVMetalRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_SmartRenderExtra* extra,
                      PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info) {
  if (in_data == nullptr || extra == nullptr || input == nullptr || output == nullptr ||
      extra->input == nullptr || extra->input->what_gpu != PF_GPU_Framework_METAL) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const auto* record = static_cast<const ACVMetalDeviceData*>(extra->input->gpu_data);
  if (record == nullptr || record->device == nullptr || record->queue == nullptr ||
      record->pipeline == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite suite(in_data);
    return renderFrame(in_data, suite, *record, output, input, info);
  });
}
