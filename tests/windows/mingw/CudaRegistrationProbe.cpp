// corvane-cuda-registration-probe.dll: the registration unit of gpu/cuda (its object, as the
// backend library holds it) linked against the recording runtime (CudaCallRecorder.h). Loading
// it registers the kernel images, unloading it unregisters them; it exports ae_corvane's launch
// stub, whose address the registration must name, and the backend's launch.
#include "ACVCudaBackend.h"

extern "C" int acvProbeLaunch(void* stream, const void* input, void* output,
                              const ACVKernelParams* params) {
  return static_cast<int>(ACVCudaLaunchKernel(static_cast<cudaStream_t>(stream),
                                              static_cast<const PixelBGRA*>(input),
                                              static_cast<PixelBGRA*>(output), *params));
}
