/*
 * Adapts a shared OpenCLDevice to GpuFramework: world memory is an OpenCL buffer whose cl_mem
 * travels as void*, and transfers are blocking reads and writes on the device's single queue,
 * always starting at offset 0.
 */
#include "corvane/host/OpenCLFramework.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace corvane::host {

namespace {

void check(cl_int status, const char* call) {
  if (status != CL_SUCCESS) {
    throw std::runtime_error(std::string("OpenCL: ") + call + " failed with status " +
                             std::to_string(status));
  }
}

}  // namespace

OpenCLFramework::OpenCLFramework() : OpenCLFramework(std::make_shared<OpenCLDevice>()) {}

OpenCLFramework::OpenCLFramework(std::shared_ptr<OpenCLDevice> device)
    : device_(std::move(device)) {}

PF_GPUDeviceInfo OpenCLFramework::deviceObjects() const {
  // Zero-initialised, so device_framework and compatibleB stay 0 until GpuDevices fills them in.
  PF_GPUDeviceInfo info = {};
  info.platformPV = device_->platform();
  info.devicePV = device_->device();
  info.contextPV = device_->context();
  info.command_queuePV = device_->queue();
  return info;
}

void* OpenCLFramework::allocate(std::size_t bytes, const void* initial) {
  cl_int status = CL_SUCCESS;
  // CL_MEM_COPY_HOST_PTR copies `bytes` bytes from `initial` when the buffer is made, so `initial`
  // must hold that many; a size of 0 makes creation fail and check throw.
  cl_mem memory = clCreateBuffer(device_->context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                 bytes, const_cast<void*>(initial), &status);
  check(status, "clCreateBuffer");
  return memory;
}

void OpenCLFramework::release(void* memory) { clReleaseMemObject(static_cast<cl_mem>(memory)); }

void OpenCLFramework::upload(void* memory, const void* bytes, std::size_t size) {
  // Blocking (CL_TRUE): returns only once the bytes are copied, so the caller may reuse its buffer
  // right away.
  check(clEnqueueWriteBuffer(device_->queue(), static_cast<cl_mem>(memory), CL_TRUE, 0, size, bytes,
                             0, nullptr, nullptr),
        "clEnqueueWriteBuffer");
}

// The queue is in order: a blocking read waits for every kernel enqueued before it.
void OpenCLFramework::download(void* memory, void* bytes, std::size_t size) {
  check(clEnqueueReadBuffer(device_->queue(), static_cast<cl_mem>(memory), CL_TRUE, 0, size, bytes,
                            0, nullptr, nullptr),
        "clEnqueueReadBuffer");
}

}  // namespace corvane::host
