// The CUDA backend and the kernel's CUDA form in one nvcc translation unit. nvcc generates
// from it the kernel images (section .nv_fatbin), their wrapper record (.nvFatBinSegment), the
// load-time registration of the images and of ae_corvane with the CUDA runtime, the
// unregistration at unload (on the exit list) and ae_corvane's host-side launch stub, which
// ACVCudaLaunchKernel reaches through <<<...>>>.
//
// CUDA runtime calls of the hand-written code: cudaGetDevice, cudaGetLastError,
// cudaGetErrorString and cudaStreamSynchronize (and the launch through the stub).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "ACVCudaBackend.h"
#include "ACVCudaDeviceData.h"
#include "ACVErrors.h"
#include "ACVKernelParams.h"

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

#if !defined(_WIN32)
// Asks hybrid-graphics drivers for the discrete NVIDIA GPU. NVIDIA's Windows runtime defines
// and exports it; its Linux runtime does not, so the library defines it here.
extern "C" __attribute__((visibility("default"))) const uint32_t NvOptimusEnablementCuda = 1;
#endif

namespace {

constexpr unsigned kBlockSide = 16;
constexpr uintptr_t kLargestOrdinal = 0x7FFFFFFF;

// The stage message of a CUDA failure (when out_data is given) and the host error of the code:
// 4 for cudaErrorMemoryAllocation, 512 for every other code.
PF_Err cudaFailure(PF_OutData* out_data, const char* stage, cudaError_t code) {
  if (out_data != nullptr) {
    const char* text = cudaGetErrorString(code);
    std::snprintf(out_data->return_msg, sizeof(out_data->return_msg), "ZT Corvane CUDA %s: %s",
                  stage, text != nullptr ? text : "");
  }
  return code == cudaErrorMemoryAllocation ? PF_Err_OUT_OF_MEMORY : PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Set-up once the suite is held.
PF_Err setupDevice(const PF_InData* in_data, const ACVGpuDeviceSuite& suite,
                   PF_GPUDeviceSetupExtra* extra) {
  PF_GPUDeviceInfo info = {};
  const PF_Err err = suite->GetDeviceInfo(in_data->effect_ref, extra->input->device_index, &info);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (!info.compatibleB || info.device_framework != PF_GPU_Framework_CUDA ||
      info.command_queuePV == nullptr) {
    return PF_Err_NONE;
  }
  const auto ordinal = reinterpret_cast<uintptr_t>(info.devicePV);
  if (ordinal > kLargestOrdinal) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  auto* record = new (std::nothrow)
      ACVCudaDeviceData{static_cast<int32_t>(ordinal), extra->input->device_index,
                        static_cast<cudaStream_t>(info.command_queuePV)};
  if (record == nullptr) {
    return PF_Err_OUT_OF_MEMORY;
  }
  extra->output->gpu_data = record;
  return PF_Err_NONE;
}

// Render once the record and the current device have been checked and the suites are held.
PF_Err renderFrame(const PF_InData* in_data, PF_OutData* out_data,
                   const ACVGpuDeviceSuite& deviceSuite, const PF_WorldSuite2& worldSuite,
                   const ACVCudaDeviceData& record, PF_EffectWorld* output, PF_EffectWorld* input,
                   const ACVRenderInfo& info) {
  void* inputMemory = nullptr;
  PF_Err err = ACVCudaWorldPointer(in_data, deviceSuite, worldSuite, input, record.deviceIndex,
                                   &inputMemory);
  if (err != PF_Err_NONE) {
    return err;
  }
  void* outputMemory = nullptr;
  err = ACVCudaWorldPointer(in_data, deviceSuite, worldSuite, output, record.deviceIndex,
                            &outputMemory);
  if (err != PF_Err_NONE) {
    return err;
  }

  // An error left on this thread by an earlier CUDA call; reading it clears it.
  const cudaError_t pending = cudaGetLastError();
  if (pending != cudaSuccess) {
    return cudaFailure(out_data, "preflight", pending);
  }

  const cudaError_t launched = ACVCudaLaunchKernel(
      record.stream, static_cast<const PixelBGRA*>(inputMemory),
      static_cast<PixelBGRA*>(outputMemory), ACVMakeKernelParams(output, input, info));
  if (launched != cudaSuccess) {
    return cudaFailure(out_data, "launch", launched);
  }

  // Waits for all work on the host's stream, other threads' launches included.
  const cudaError_t finished = cudaStreamSynchronize(record.stream);
  if (finished != cudaSuccess) {
    return cudaFailure(out_data, "render", finished);
  }
  return PF_Err_NONE;
}

}  // namespace

PF_Err ACVCudaDeviceSetup(PF_InData* in_data, PF_OutData* /*out_data*/,
                          PF_GPUDeviceSetupExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  extra->output->gpu_data = nullptr;
  if (extra->input->what_gpu != PF_GPU_Framework_CUDA) {
    return PF_Err_NONE;
  }
  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite suite(in_data);
    return setupDevice(in_data, suite, extra);
  });
}

PF_Err ACVCudaDeviceSetdown(PF_InData* /*in_data*/, PF_OutData* /*out_data*/,
                            PF_GPUDeviceSetdownExtra* extra) {
  if (extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  delete static_cast<ACVCudaDeviceData*>(extra->input->gpu_data);
  return PF_Err_NONE;
}

PF_Err ACVCudaRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                     PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr || output == nullptr ||
      input == nullptr || extra->input->what_gpu != PF_GPU_Framework_CUDA) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // An empty output: nothing to do, before any record, device or suite check.
  if (output->width == 0 || output->height == 0) {
    return PF_Err_NONE;
  }
  const auto* record = static_cast<const ACVCudaDeviceData*>(extra->input->gpu_data);
  if (record == nullptr || record->stream == nullptr ||
      record->deviceIndex != extra->input->device_index) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // The device query, the backend's first CUDA call (where the runtime loads the driver).
  int current = -1;
  const cudaError_t queried = cudaGetDevice(&current);
  if (queried != cudaSuccess) {
    return cudaFailure(out_data, "device query", queried);
  }
  // The host makes the record's device current on the rendering thread; the backend never
  // switches devices.
  if (current != record->cudaDevice) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  return ACVCatchErrors([&] {
    const ACVGpuDeviceSuite deviceSuite(in_data);
    // Released before the device suite.
    const AEFX_SuiteScoper<PF_WorldSuite2> worldSuite(in_data, kPFWorldSuite,
                                                      kPFWorldSuiteVersion2);
    return renderFrame(in_data, out_data, deviceSuite, *worldSuite.get(), *record, output, input,
                       info);
  });
}

PF_Err ACVCudaWorldPointer(const PF_InData* in_data, const ACVGpuDeviceSuite& deviceSuite,
                           const PF_WorldSuite2& worldSuite, PF_EffectWorld* world,
                           uint32_t expectedIndex, void** devicePointer) {
  if (world->width <= 0 || world->height <= 0 || world->rowbytes <= 0 ||
      world->rowbytes % 16 != 0 || world->rowbytes / 16 < world->width) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Preset to the invalid format, so that a query that writes nothing fails the test.
  PF_PixelFormat format = PF_PixelFormat_INVALID;
  PF_Err err = worldSuite.PF_GetPixelFormat(world, &format);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (format != PF_PixelFormat_GPU_BGRA128) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  A_u_long index = 0;
  err = deviceSuite->GetGPUWorldDeviceIndex(in_data->effect_ref, world, &index);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (index != expectedIndex) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return ACVGpuWorldMemory(in_data, deviceSuite, world, devicePointer);
}

cudaError_t ACVCudaLaunchKernel(cudaStream_t stream, const PixelBGRA* input, PixelBGRA* output,
                                ACVKernelParams params) {
  const uint32_t width = params.width;
  const uint32_t height = params.height;
  if (width == 0 || height == 0) {
    return cudaSuccess;
  }
  const dim3 block(kBlockSide, kBlockSide, 1);
  const dim3 grid(ACVCudaBlocksFor(width), ACVCudaBlocksFor(height), 1);
  acv_cuda_kernel::ACVKernelParams kernelParams;
  std::memcpy(&kernelParams, &params, sizeof(kernelParams));
  // Pushes the configuration, then calls the launch stub unless the push was refused.
  acv_cuda_kernel::ae_corvane<<<grid, block, 0, stream>>>(
      reinterpret_cast<const acv_cuda_kernel::PixelBGRA*>(input),
      reinterpret_cast<acv_cuda_kernel::PixelBGRA*>(output), kernelParams);
  // 0 when the launch was queued; else the configuration's or the launch's error.
  return cudaGetLastError();
}
