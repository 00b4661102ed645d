// The state behind GpuDevices, kept on the Host as an extension so that the suite functions,
// which get only the effect reference, find it.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "corvane/host/GpuDevices.h"

namespace corvane::host::detail {

inline constexpr char kGpuExtensionKey[] = "corvane.gpu";

struct GpuState {
  Host* host = nullptr;
  std::shared_ptr<GpuFramework> framework;
  std::mutex mutex;  // guards answer, worlds and worldDataFailures
  GpuDeviceAnswer answer;
  std::map<const PF_EffectWorld*, void*> worlds;  // the GPU worlds the suite knows
  // What GetGPUWorldData answers instead for single worlds (GpuWorld::failData).
  std::map<const PF_EffectWorld*, PF_Err> worldDataFailures;
};

}  // namespace corvane::host::detail
