// The CUDA backend: renders frames with the kernel ae_corvane on the host's CUDA device and
// stream (GPU framework 3). The three operations have the host's argument lists and are
// reached through the Windows configuration's backend table. The kernel's images are
// compiled ahead of time into the same translation unit and registered with the CUDA runtime
// when the library loads; the backend owns no GPU resources, allocates no device memory and
// never changes the thread's current device.
#pragma once

#include <cuda_runtime_api.h>

#include <cstdint>

#include "ACVGpuDeviceSuite.h"
#include "ACVHostSDK.h"
#include "ACVKernelTypes.h"
#include "ACVRenderInfo.h"

// Hands the host a per-device record (ACVCudaDeviceData) as gpu_data for a compatible CUDA
// device with a stream; leaves gpu_data null when the device cannot be used. No CUDA call.
PF_Err ACVCudaDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);

// Frees the record in the input's gpu_data, if any. No CUDA call.
PF_Err ACVCudaDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                            PF_GPUDeviceSetdownExtra* extra);

// Renders one frame into the output GPU world with one launch on the record's stream and
// waits for the stream. The host must have made the record's device current on the calling
// thread. A CUDA failure writes "ZT Corvane CUDA <stage>: <runtime's text>" into out_data's
// return message (when out_data is given) and gives 4 for CUDA code 2, else 512.
PF_Err ACVCudaRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                     PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info);

// The render's check of one GPU world: size and row bytes, pixel format
// (PF_PixelFormat_GPU_BGRA128), device index (`expectedIndex`), then its device memory into
// `devicePointer`. 516 for a wrong world, a host query's error unchanged, 512 for null memory.
PF_Err ACVCudaWorldPointer(const PF_InData* in_data, const ACVGpuDeviceSuite& deviceSuite,
                           const PF_WorldSuite2& worldSuite, PF_EffectWorld* world,
                           uint32_t expectedIndex, void** devicePointer);

// Launches ae_corvane over the block's width x height in 16 x 16 blocks on `stream`, with the
// block by value. Returns the CUDA code of the configuration and launch (0 when queued);
// nothing is launched, and the last error not read, for an empty size.
cudaError_t ACVCudaLaunchKernel(cudaStream_t stream, const PixelBGRA* input, PixelBGRA* output,
                                ACVKernelParams params);

// Blocks of one dimension for `size` items at 16 per block: size / 16 rounded up, without
// overflow for any 32-bit size.
constexpr uint32_t ACVCudaBlocksFor(uint32_t size) {
  return (size >> 4) + ((size & 0xFu) != 0 ? 1u : 0u);
}
