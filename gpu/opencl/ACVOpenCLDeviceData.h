// The OpenCL backend's per-device record, held by the host as the device's gpu_data between
// device set-up and set-down.
#pragma once

#include <mutex>

#include "ACVOpenCL.h"

struct ACVOpenCLDeviceData {
  cl_context context = nullptr;      // the host's context, one reference held
  cl_command_queue queue = nullptr;  // the host's queue, one reference held
  cl_program program = nullptr;      // ae_corvane built for the device
  cl_kernel kernel = nullptr;        // ae_corvane of `program`

  // The kernel object's argument slots are shared by every render on the device: setting
  // the three arguments and enqueuing the range is one step under this lock.
  mutable std::mutex kernelStep;
};
