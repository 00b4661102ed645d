// The simulated host's CUDA framework (framework 3) in a build whose host has no CUDA runtime
// of its own (the Windows build, run under Wine): it hands a plug-in a CUDA device as the host
// would, without making a CUDA call itself. The plug-in's own CUDA runtime then decides what
// the device is worth: without an NVIDIA driver its render fails at the device query, and
// device set-up and that failure are what this framework lets a run see.
//
// What GetDeviceInfo hands over: devicePV the ordinal 0x7FFFFFFF, which no machine's runtime
// makes current, so that a plug-in whose runtime does reach a driver refuses the render at its
// current-device check instead of launching; command_queuePV a stream handle of its own that
// no runtime knows. World memory is host memory, which no kernel reaches.
#pragma once

#include <cstdint>

#include "corvane/host/GpuFramework.h"

namespace corvane::host {

class CudaHandOverFramework final : public GpuFramework {
 public:
  static constexpr std::uintptr_t kDeviceOrdinal = 0x7FFFFFFF;

  PF_GPU_Framework framework() const override { return PF_GPU_Framework_CUDA; }
  std::string name() const override { return "cuda"; }
  std::string deviceName() const override;
  PF_GPUDeviceInfo deviceObjects() const override;
  void* allocate(std::size_t bytes, const void* initial) override;
  void release(void* memory) override;
  void upload(void* memory, const void* bytes, std::size_t size) override;
  void download(void* memory, void* bytes, std::size_t size) override;

 private:
  unsigned char streamHandle_ = 0;  // its address is the stream handle
};

}  // namespace corvane::host
