// The effect's GPU commands, answered by the backend of the host's GPU framework.
#pragma once

#include <cstddef>

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

PF_Err ACVGpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra);
PF_Err ACVGpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                           PF_GPUDeviceSetdownExtra* extra);
bool ACVGpuFrameworkSupported(PF_GPU_Framework framework);
PF_Err ACVGpuSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                         PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info);

// The three operations every GPU backend offers, with the host's own argument lists.
struct ACVGpuBackend {
  PF_GPU_Framework framework;
  PF_Err (*deviceSetup)(PF_InData*, PF_OutData*, PF_GPUDeviceSetupExtra*);
  PF_Err (*deviceSetdown)(PF_InData*, PF_OutData*, PF_GPUDeviceSetdownExtra*);
  PF_Err (*render)(PF_InData*, PF_OutData*, PF_SmartRenderExtra*, PF_EffectWorld* output,
                   PF_EffectWorld* input, const ACVRenderInfo& info);
};

// This configuration's backends, one row per GPU framework it serves. Defined per
// configuration in plugin/; the table may be empty.
struct ACVGpuBackendList {
  const ACVGpuBackend* rows;
  size_t count;
};
ACVGpuBackendList ACVGpuBackendTable();

// The row of the table that serves `framework` with all three operations, or null.
const ACVGpuBackend* ACVFindGpuBackend(PF_GPU_Framework framework);
