// The OpenCL backend. It calls exactly these OpenCL functions: clCreateProgramWithSource,
// clBuildProgram, clCreateKernel, clRetainContext, clRetainCommandQueue and clReleaseProgram
// at set-up; clReleaseKernel, clReleaseProgram, clReleaseCommandQueue and clReleaseContext at
// set-down; clCreateBuffer, clSetKernelArg, clEnqueueNDRangeKernel, clFinish and
// clReleaseMemObject per frame. It queries no platform or device, reads no build log and uses
// no events.
#include "ACVOpenCLBackend.h"

#include <cstddef>
#include <mutex>
#include <new>

#include "ACVErrors.h"
#include "ACVGpuDeviceSuite.h"
#include "ACVKernelParams.h"
#include "ACVKernelSource.h"
#include "ACVOpenCLDeviceData.h"

namespace {

constexpr char kKernelName[] = "ae_corvane";

bool deviceUsable(const PF_GPUDeviceInfo& info) {
  return info.compatibleB && info.device_framework == PF_GPU_Framework_OPENCL &&
         info.devicePV != nullptr && info.contextPV != nullptr && info.command_queuePV != nullptr;
}

// Set-up once the suite is held: build the program for the device and make the record.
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
  const auto context = static_cast<cl_context>(info.contextPV);
  const auto device = static_cast<cl_device_id>(info.devicePV);
  const auto queue = static_cast<cl_command_queue>(info.command_queuePV);

  const char* sources[] = {ACVOpenCLKernelSource};
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(context, 1, sources, nullptr, &status);
  PF_Err err = ACVOpenCLStatusToError(status);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (program == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  status = clBuildProgram(program, 1, &device, "", nullptr, nullptr);
  err = ACVOpenCLStatusToError(status);
  if (err != PF_Err_NONE) {
    clReleaseProgram(program);
    return err;
  }

  cl_kernel kernel = clCreateKernel(program, kKernelName, &status);
  err = ACVOpenCLStatusToError(status);
  if (err == PF_Err_NONE && kernel == nullptr) {
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  if (err != PF_Err_NONE) {
    clReleaseProgram(program);
    return err;
  }

  auto* record = new (std::nothrow) ACVOpenCLDeviceData;
  if (record == nullptr) {
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    return PF_Err_OUT_OF_MEMORY;
  }
  record->context = context;
  record->queue = queue;
  record->program = program;
  record->kernel = kernel;
  clRetainContext(context);
  clRetainCommandQueue(queue);

  extra->output->gpu_data = record;
  return PF_Err_NONE;
}

// The frame's parameter buffer, released on every way out of the render once created,
// whether by return or by exception. The status of the release is not examined.
class ParamBuffer {
 public:
  ParamBuffer() = default;
  ~ParamBuffer() {
    if (memory_ != nullptr) {
      clReleaseMemObject(memory_);
    }
  }
  ParamBuffer(const ParamBuffer&) = delete;
  ParamBuffer& operator=(const ParamBuffer&) = delete;

  // Creates the read-only buffer holding a copy of `params`; returns the OpenCL status.
  cl_int create(cl_context context, ACVKernelParams& params) {
    cl_int status = CL_SUCCESS;
    memory_ = clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof(params),
                             &params, &status);
    return status;
  }
  cl_mem get() const { return memory_; }

 private:
  cl_mem memory_ = nullptr;
};

// The step that must not interleave with another frame's on the same device: the kernel's
// three argument slots are shared, and an enqueued range keeps the arguments it was given.
cl_int enqueueFrame(const ACVOpenCLDeviceData& record, cl_mem input, cl_mem output,
                    cl_mem paramBuffer, const ACVKernelParams& params) {
  const std::lock_guard<std::mutex> lock(record.kernelStep);
  cl_int status = clSetKernelArg(record.kernel, 0, sizeof(cl_mem), &input);
  if (status == CL_SUCCESS) {
    status = clSetKernelArg(record.kernel, 1, sizeof(cl_mem), &output);
  }
  if (status == CL_SUCCESS) {
    status = clSetKernelArg(record.kernel, 2, sizeof(cl_mem), &paramBuffer);
  }
  if (status == CL_SUCCESS) {
    const size_t globalSize[2] = {params.width, params.height};
    status = clEnqueueNDRangeKernel(record.queue, record.kernel, 2, nullptr, globalSize, nullptr, 0,
                                    nullptr, nullptr);
  }
  return status;
}

// Render once the record has been checked and the suite is held.
PF_Err renderFrame(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                   const ACVOpenCLDeviceData& record, PF_EffectWorld* output, PF_EffectWorld* input,
                   const ACVRenderInfo& info) {
  void* inputMemory = nullptr;
  PF_Err err = ACVGpuWorldMemory(in_data, suite, input, &inputMemory);
  if (err != PF_Err_NONE) {
    return err;
  }
  void* outputMemory = nullptr;
  err = ACVGpuWorldMemory(in_data, suite, output, &outputMemory);
  if (err != PF_Err_NONE) {
    return err;
  }

  ACVKernelParams params = ACVMakeKernelParams(output, input, info);
  ParamBuffer paramBuffer;
  cl_int status = paramBuffer.create(record.context, params);
  err = ACVOpenCLStatusToError(status);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (paramBuffer.get() == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }

  status = enqueueFrame(record, static_cast<cl_mem>(inputMemory), static_cast<cl_mem>(outputMemory),
                        paramBuffer.get(), params);
  if (status == CL_SUCCESS) {
    status = clFinish(record.queue);
  }
  return ACVOpenCLStatusToError(status);
}

}  // namespace

PF_Err ACVOpenCLStatusToError(cl_int status) {
  switch (status) {
    case CL_SUCCESS:
      return PF_Err_NONE;
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
    case CL_OUT_OF_RESOURCES:
    case CL_OUT_OF_HOST_MEMORY:
      return PF_Err_OUT_OF_MEMORY;
    case CL_INVALID_VALUE:
    case CL_INVALID_OPERATION:
      return PF_Err_BAD_CALLBACK_PARAM;
    default:
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

PF_Err ACVOpenCLDeviceSetup(PF_InData* in_data, PF_OutData* /*out_data*/,
                            PF_GPUDeviceSetupExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (extra->input->what_gpu != PF_GPU_Framework_OPENCL) {
    extra->output->gpu_data = nullptr;
    return PF_Err_NONE;
  }
  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite suite(in_data);
    return setupDevice(in_data, suite, extra);
  });
}

PF_Err ACVOpenCLDeviceSetdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                              PF_GPUDeviceSetdownExtra* extra) {
  if (extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto* record = static_cast<ACVOpenCLDeviceData*>(extra->input->gpu_data);
  if (record == nullptr) {
    return PF_Err_NONE;
  }
  if (record->kernel != nullptr) {
    clReleaseKernel(record->kernel);
  }
  if (record->program != nullptr) {
    clReleaseProgram(record->program);
  }
  if (record->queue != nullptr) {
    clReleaseCommandQueue(record->queue);
  }
  if (record->context != nullptr) {
    clReleaseContext(record->context);
  }
  delete record;
  return PF_Err_NONE;
}

PF_Err ACVOpenCLRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_SmartRenderExtra* extra,
                       PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || output == nullptr ||
      input == nullptr || extra->input->what_gpu != PF_GPU_Framework_OPENCL) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const auto* record = static_cast<const ACVOpenCLDeviceData*>(extra->input->gpu_data);
  if (record == nullptr || record->context == nullptr || record->queue == nullptr ||
      record->kernel == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  // A device lock that cannot be taken (std::system_error) counts as 512, like every other
  // exception but a thrown code or a failed allocation.
  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite suite(in_data);
    return renderFrame(in_data, suite, *record, output, input, info);
  });
}
