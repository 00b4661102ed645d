// The macOS configuration's GPU backends, one row per GPU framework it serves.
#include "ACVGpuEntry.h"
#include "ACVMetalBackend.h"

namespace {

const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_METAL, ACVMetalDeviceSetup, ACVMetalDeviceSetdown, ACVMetalRender},
};

}  // namespace

ACVGpuBackendList ACVGpuBackendTable() {
  return ACVGpuBackendList{kBackends, sizeof(kBackends) / sizeof(kBackends[0])};
}
