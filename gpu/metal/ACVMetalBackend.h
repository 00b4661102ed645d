// The Metal backend: renders frames with the kernel ae_corvane on the host's Metal device
// (GPU framework 2), one compute dispatch per frame committed to the device's command queue
// without waiting. The three operations have the host's argument lists, are reached through
// the macOS configuration's backend table and are exported from the macOS plug-in with C
// linkage under their plain names.
#pragma once

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

#define ACV_METAL_EXPORT __attribute__((visibility("default")))

extern "C" {

// Compiles the kernel program for the host's device into a compute pipeline and hands the
// host a per-device record (ACVMetalDeviceData) as gpu_data; leaves gpu_data null when the
// device cannot be used.
ACV_METAL_EXPORT PF_Err ACVMetalDeviceSetup(PF_InData* in_data, PF_OutData* out_data,
                                            PF_GPUDeviceSetupExtra* extra);

// Gives back the references of the record in the input's gpu_data, if any, and frees it.
ACV_METAL_EXPORT PF_Err ACVMetalDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                                              PF_GPUDeviceSetdownExtra* extra);

// Encodes one frame into a new command buffer of the record's queue and commits it; the frame
// completes on the queue after the call has returned.
ACV_METAL_EXPORT PF_Err ACVMetalRender(PF_InData* in_data, PF_OutData* out_data,
                                       PF_SmartRenderExtra* extra, PF_EffectWorld* output,
                                       PF_EffectWorld* input, const ACVRenderInfo& info);

}  // extern "C"
