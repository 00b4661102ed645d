// The Windows configuration: its build constants and its GPU backends.
#include "ACVEffectDescription.h"
#include "ACVGpuEntry.h"
#include "opencl/ACVOpenCLBackend.h"

extern const int kACVBuildNumber = 43;
extern const char kACVPlatformName[] = "Windows";

namespace {

// One row per GPU framework this configuration serves.
const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_OPENCL, ACVOpenCLDeviceSetup, ACVOpenCLDeviceSetdown, ACVOpenCLRender},
};

}  // namespace

ACVGpuBackendList ACVGpuBackendTable() {
  return ACVGpuBackendList{kBackends, sizeof(kBackends) / sizeof(kBackends[0])};
}
