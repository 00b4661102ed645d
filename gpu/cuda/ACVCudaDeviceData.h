// The CUDA backend's per-device record, held by the host as the device's gpu_data between
// device set-up and set-down. Written once at set-up, only read afterwards.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

struct ACVCudaDeviceData {
  int32_t cudaDevice;    // the CUDA device ordinal (the host's devicePV, 0 to 0x7FFFFFFF)
  uint32_t deviceIndex;  // the host's index of the device
  cudaStream_t stream;   // the host's stream (command_queuePV); borrowed
};
