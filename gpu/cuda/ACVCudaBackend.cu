// The CUDA backend and the kernel's CUDA form in one nvcc translation unit. nvcc generates
// from it the kernel images (section .nv_fatbin), their wrapper record (.nvFatBinSegment), the
// load-time registration of the images and of ae_corvane with the CUDA runtime, the
// unregistration at unload (on the exit list) and ae_corvane's host-side launch stub, which
// the backend's launch reaches through <<<...>>>. The backend's own code is ACVCudaBackend.inc.
#include <cstddef>
#include <cstring>

#include "ACVCudaBackend.h"

// The kernel's CUDA form, generated from gpu/kernels (the CUDA prelude, the kernel structures
// and the shared body). It declares its own copies of the structures; the namespace keeps them
// apart from the host's. The kernel keeps its plain C name ae_corvane.
namespace acv_cuda_kernel {
#include "ae_corvane.cu"
}  // namespace acv_cuda_kernel

// The kernel's block and pixel have the host's layout, byte for byte: the host's block is
// copied into the kernel's as it is.
#define ACV_SAME_OFFSET(type, member)                                              \
  static_assert(offsetof(type, member) == offsetof(acv_cuda_kernel::type, member), \
                #type "::" #member " lies where the kernel expects it")
static_assert(sizeof(acv_cuda_kernel::ACVKernelParams) == sizeof(ACVKernelParams), "block size");
static_assert(alignof(acv_cuda_kernel::ACVKernelParams) == 4, "block aligned to 4 bytes");
static_assert(sizeof(acv_cuda_kernel::ACVKernelPoint) == 8, "point size");
static_assert(sizeof(acv_cuda_kernel::ACVKernelColor) == 16, "colour size");
static_assert(sizeof(acv_cuda_kernel::PixelBGRA) == sizeof(PixelBGRA), "pixel size");
ACV_SAME_OFFSET(PixelBGRA, blue);
ACV_SAME_OFFSET(PixelBGRA, green);
ACV_SAME_OFFSET(PixelBGRA, red);
ACV_SAME_OFFSET(PixelBGRA, alpha);
ACV_SAME_OFFSET(ACVKernelParams, width);
ACV_SAME_OFFSET(ACVKernelParams, height);
ACV_SAME_OFFSET(ACVKernelParams, rowPixels);
ACV_SAME_OFFSET(ACVKernelParams, pointCount);
ACV_SAME_OFFSET(ACVKernelParams, inputWidth);
ACV_SAME_OFFSET(ACVKernelParams, inputHeight);
ACV_SAME_OFFSET(ACVKernelParams, inputRowPixels);
ACV_SAME_OFFSET(ACVKernelParams, originX);
ACV_SAME_OFFSET(ACVKernelParams, originY);
ACV_SAME_OFFSET(ACVKernelParams, inputOriginX);
ACV_SAME_OFFSET(ACVKernelParams, inputOriginY);
ACV_SAME_OFFSET(ACVKernelParams, layerWidth);
ACV_SAME_OFFSET(ACVKernelParams, layerHeight);
ACV_SAME_OFFSET(ACVKernelParams, downsampleX);
ACV_SAME_OFFSET(ACVKernelParams, downsampleY);
ACV_SAME_OFFSET(ACVKernelParams, sigma);
ACV_SAME_OFFSET(ACVKernelParams, gamma);
ACV_SAME_OFFSET(ACVKernelParams, points);
ACV_SAME_OFFSET(ACVKernelParams, colors);
#undef ACV_SAME_OFFSET

namespace {

// <<<...>>> pushes the configuration, then calls the launch stub unless the push was refused.
void acvLaunchAeCorvane(dim3 grid, dim3 block, cudaStream_t stream, const PixelBGRA* input,
                        PixelBGRA* output, const ACVKernelParams& params) {
  acv_cuda_kernel::ACVKernelParams kernelParams;
  std::memcpy(&kernelParams, &params, sizeof(kernelParams));
  acv_cuda_kernel::ae_corvane<<<grid, block, 0, stream>>>(
      reinterpret_cast<const acv_cuda_kernel::PixelBGRA*>(input),
      reinterpret_cast<acv_cuda_kernel::PixelBGRA*>(output), kernelParams);
}

}  // namespace

#include "ACVCudaBackend.inc"
