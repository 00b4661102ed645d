// The Windows configuration's GPU backends, one row per GPU framework it serves.
#include "ACVGpuEntry.h"
#include "ACVOpenCLBackend.h"
#if defined(ACV_CONFIG_CUDA)
#include "ACVCudaBackend.h"
#endif

namespace {

const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_OPENCL, ACVOpenCLDeviceSetup, ACVOpenCLDeviceSetdown, ACVOpenCLRender},
#if defined(ACV_CONFIG_CUDA)
    {PF_GPU_Framework_CUDA, ACVCudaDeviceSetup, ACVCudaDeviceSetdown, ACVCudaRender},
#endif
};

}  // namespace

ACVGpuBackendList ACVGpuBackendTable() {
  return ACVGpuBackendList{kBackends, sizeof(kBackends) / sizeof(kBackends[0])};
}
