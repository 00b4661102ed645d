// What every GPU backend shares: "PF GPU Device Suite" version 1 held for one set-up or
// render, and the device memory of a host GPU world.
#pragma once

#include "ACVHostSDK.h"

// "PF GPU Device Suite" version 1 for one scope, acquired through the host's basic suite and
// released on every way out. Made without out-data, so a failed acquisition writes no message
// and throws 13 (A_Err_MISSING_SUITE).
class ACVGpuDeviceSuite {
 public:
  explicit ACVGpuDeviceSuite(const PF_InData* in_data)
      : scoper_(in_data, kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1) {}
  const PF_GPUDeviceSuite1* operator->() const { return scoper_.get(); }
  const PF_GPUDeviceSuite1& operator*() const { return *scoper_.get(); }

 private:
  AEFX_SuiteScoper<PF_GPUDeviceSuite1> scoper_;
};

// The device memory of a host GPU world (GetGPUWorldData with the effect reference): the
// host's error unchanged, 512 when the host gives no memory, else 0 with `memory` set.
PF_Err ACVGpuWorldMemory(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                         PF_EffectWorld* world, void** memory);
