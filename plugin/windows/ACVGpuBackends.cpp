// The Windows configuration's GPU backends, one row per GPU framework it serves.
#include "ACVGpuEntry.h"
#include "ACVOpenCLBackend.h"

namespace {

const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_OPENCL, ACVOpenCLDeviceSetup, ACVOpenCLDeviceSetdown, ACVOpenCLRender},
};

}  // namespace

ACVGpuBackendList ACVGpuBackendTable() {
  return ACVGpuBackendList{kBackends, sizeof(kBackends) / sizeof(kBackends[0])};
}
