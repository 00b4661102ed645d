#include "ACVGpuDeviceSuite.h"

PF_Err ACVGpuWorldMemory(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                         PF_EffectWorld* world, void** memory) {
  void* data = nullptr;
  const PF_Err err = suite->GetGPUWorldData(in_data->effect_ref, world, &data);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (data == nullptr) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  *memory = data;
  return PF_Err_NONE;
}
