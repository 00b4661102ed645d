// The simulated host's OpenCL device: the first device of the first OpenCL platform that has
// one, a context on it and an in-order command queue. These are the objects the host hands an
// effect for a GPU device under its OpenCL framework.
#pragma once

#include <string>

#include "aesdk/aesdk.h"

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>

namespace corvane::host {

class OpenCLDevice {
 public:
  // Throws std::runtime_error naming the OpenCL call and status when no device can be opened.
  OpenCLDevice();
  ~OpenCLDevice();
  OpenCLDevice(const OpenCLDevice&) = delete;
  OpenCLDevice& operator=(const OpenCLDevice&) = delete;

  // Whether any OpenCL platform offers a device.
  static bool available();

  cl_platform_id platform() const { return platform_; }
  cl_device_id device() const { return device_; }
  cl_context context() const { return context_; }
  cl_command_queue queue() const { return queue_; }

  std::string name() const;  // platform name and device name

  // The OpenCL reference counts of the host's context and queue.
  cl_uint contextReferenceCount() const;
  cl_uint queueReferenceCount() const;

 private:
  cl_platform_id platform_ = nullptr;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
};

}  // namespace corvane::host
