// The OpenCL backend: renders frames with the kernel ae_corvane on the host's own OpenCL
// device, context and command queue (GPU framework 1). The three operations have the host's
// argument lists and are reached through the Windows configuration's backend table.
#pragma once

#include "ACVHostSDK.h"
#include "ACVOpenCL.h"
#include "ACVRenderInfo.h"

// Builds the kernel program for the host's device and hands the host a per-device record
// (ACVOpenCLDeviceData) as gpu_data; leaves gpu_data null when the device cannot be used.
PF_Err ACVOpenCLDeviceSetup(PF_InData* in_data, PF_OutData* out_data,
                            PF_GPUDeviceSetupExtra* extra);

// Releases and frees the record in the input's gpu_data, if any.
PF_Err ACVOpenCLDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                              PF_GPUDeviceSetdownExtra* extra);

// Renders one frame into the output GPU world and waits for the host's queue.
PF_Err ACVOpenCLRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                       PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info);

// An OpenCL status as the host's error code: 0, 4 for exhausted memory or resources, 516 for
// an invalid value or operation, 512 for everything else.
PF_Err ACVOpenCLStatusToError(cl_int status);
