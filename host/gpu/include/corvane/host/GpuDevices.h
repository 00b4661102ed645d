// The simulated host's GPU device on one GPU framework: one device, index 0 unless its answer
// says otherwise. GpuDevices serves
// "PF GPU Device Suite" version 1 on a Host (GetDeviceInfo, GetGPUWorldData,
// GetGPUWorldDeviceIndex), keeps the GPU worlds the suite knows, and has the framework prepare
// each rendering thread before a GPU render command.
//
// Failures, besides those of the answer below:
//   - the suite missing: host.setSuiteMissing(kPFGPUDeviceSuite, 1, SuiteMissing::kError);
//   - a suite function failing: host.calls().failNth("GetDeviceInfo" | "GetGPUWorldData" |
//     "GetGPUWorldDeviceIndex", n, err); an injected 0 answers 0 without doing the work, so
//     GetGPUWorldData then leaves the caller's pointer null;
//   - GetGPUWorldData failing for one world alone: GpuWorld::failData(err).
// Logged arguments: GetDeviceInfo: device_index; GetGPUWorldData and GetGPUWorldDeviceIndex:
// the world's width and height.
#pragma once

#include <memory>
#include <optional>

#include "aesdk/aesdk.h"
#include "corvane/host/Commands.h"
#include "corvane/host/GpuFramework.h"
#include "corvane/host/Host.h"

namespace corvane::host {

namespace detail {
struct GpuState;
}

// What GetDeviceInfo answers for the device. By default device 0, a compatible device of the
// framework with every object the framework has.
struct GpuDeviceAnswer {
  A_u_long deviceIndex = 0;  // the device's index; GetDeviceInfo answers 516 for any other
  std::optional<PF_GPU_Framework> framework;  // unset: the framework's own value
  bool compatible = true;
  bool hasDevice = true;
  bool hasContext = true;
  bool hasQueue = true;
  A_u_long worldDeviceIndex = 0;  // what GetGPUWorldDeviceIndex answers for a known world
};

class GpuDevices {
 public:
  // Serves the GPU device suite on `host` for `framework`. `host` must outlive it.
  GpuDevices(Host& host, std::shared_ptr<GpuFramework> framework);
  ~GpuDevices();  // withdraws the suite
  GpuDevices(const GpuDevices&) = delete;
  GpuDevices& operator=(const GpuDevices&) = delete;

  Host& host() const;
  GpuFramework& framework() const;
  const std::shared_ptr<GpuFramework>& sharedFramework() const;

  // Change only while no command runs.
  GpuDeviceAnswer& answer();

  // The effect's device set-up and set-down for the device (answer().deviceIndex), under the
  // framework's own value unless another is given.
  GpuSetupResult setup();
  GpuSetupResult setup(PF_GPU_Framework what_gpu);
  CommandResult setdown(void* gpu_data);
  CommandResult setdown(void* gpu_data, PF_GPU_Framework what_gpu);

  detail::GpuState& state() const { return *state_; }

 private:
  std::shared_ptr<detail::GpuState> state_;
};

}  // namespace corvane::host
