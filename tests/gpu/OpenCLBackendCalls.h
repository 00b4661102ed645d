// The OpenCL backend's device set-up and set-down called directly with the in-data of a
// simulated host that has no plug-in, on one OpenCL device shared by the whole test program.
// A test serves the GPU device suite on its host with
// GpuDevices(host, std::make_shared<OpenCLFramework>(sharedDevice())).
#pragma once

#include <memory>

#include "ACVHostSDK.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLDevice.h"

namespace gputest {

using ClDevice = corvane::host::OpenCLDevice;

// The host's OpenCL device, opened once for the program.
std::shared_ptr<ClDevice> sharedDevice();

// The backend's device set-up of device 0 under OpenCL: its status, and in `record` the
// gpu_data it handed back (null when it handed back none).
PF_Err setUpDevice(corvane::host::Host& host, void** record);
// The backend's device set-down of `record`.
PF_Err setDownDevice(corvane::host::Host& host, void* record);

// Device set-up through the backend that must fail with `expected`: it hands back no record,
// and the program it built, which held a reference to the context while it lived, is gone
// again: the context and the queue hold as many references as before.
void expectSetupFailsCleanly(corvane::host::Host& host, const ClDevice& device, PF_Err expected);

}  // namespace gputest
