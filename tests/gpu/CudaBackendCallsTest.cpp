// The CUDA backend's operations called directly, for what EffectMain never hands them: missing
// records and another framework, and launch sizes far beyond any host world, whose grid must
// be computed without overflow. The program links the backend and so registers its own copy of
// the kernel images with the CUDA runtime stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "ACVCudaBackend.h"
#include "ACVCudaDeviceData.h"
#include "corvane/cudart/StandIn.h"

namespace gputest {
namespace {

namespace cudart = corvane::cudart;

static_assert(ACVCudaBlocksFor(0) == 0);
static_assert(ACVCudaBlocksFor(1) == 1);
static_assert(ACVCudaBlocksFor(16) == 1);
static_assert(ACVCudaBlocksFor(17) == 2);
static_assert(ACVCudaBlocksFor(0xFFFFFFF0u) == 0x0FFFFFFFu);
static_assert(ACVCudaBlocksFor(0xFFFFFFF1u) == 0x10000000u);
static_assert(ACVCudaBlocksFor(0xFFFFFFFFu) == 0x10000000u);

// Required pointers: set-up, set-down and render refuse with 516 and write nothing.
TEST(CudaBackendCalls, MissingRecordsAre516) {
  PF_InData inData = {};
  PF_GPUDeviceSetupInput setupIn = {PF_GPU_Framework_CUDA, 0};
  PF_GPUDeviceSetupOutput setupOut = {&setupIn};  // a value set-up must leave alone
  PF_GPUDeviceSetupExtra setupExtra = {&setupIn, &setupOut};
  PF_GPUDeviceSetupExtra noInput = {nullptr, &setupOut};
  PF_GPUDeviceSetupExtra noOutput = {&setupIn, nullptr};
  EXPECT_EQ(ACVCudaDeviceSetup(nullptr, nullptr, &setupExtra), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaDeviceSetup(&inData, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaDeviceSetup(&inData, nullptr, &noInput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaDeviceSetup(&inData, nullptr, &noOutput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(setupOut.gpu_data, &setupIn);

  PF_GPUDeviceSetdownExtra noSetdownInput = {nullptr};
  EXPECT_EQ(ACVCudaDeviceSetdown(&inData, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaDeviceSetdown(&inData, nullptr, &noSetdownInput), PF_Err_BAD_CALLBACK_PARAM);

  PF_OutData outData = {};
  PF_SmartRenderInput renderIn = {};
  renderIn.what_gpu = PF_GPU_Framework_CUDA;
  PF_SmartRenderExtra renderExtra = {&renderIn, nullptr};
  PF_SmartRenderExtra noRenderInput = {nullptr, nullptr};
  PF_EffectWorld output = {};
  output.width = 4;
  output.height = 4;
  PF_EffectWorld input = output;
  const ACVRenderInfo info;
  EXPECT_EQ(ACVCudaRender(nullptr, &outData, &renderExtra, &output, &input, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaRender(&inData, &outData, nullptr, &output, &input, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaRender(&inData, &outData, &noRenderInput, &output, &input, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaRender(&inData, &outData, &renderExtra, nullptr, &input, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(ACVCudaRender(&inData, &outData, &renderExtra, &output, nullptr, info),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(outData.return_msg[0], '\0');
}

// Another framework: set-up leaves no record and no error, render refuses with 516.
TEST(CudaBackendCalls, AnotherFramework) {
  PF_InData inData = {};
  for (const PF_GPU_Framework framework :
       {PF_GPU_Framework_NONE, PF_GPU_Framework_OPENCL, PF_GPU_Framework_METAL}) {
    SCOPED_TRACE(framework);
    PF_GPUDeviceSetupInput setupIn = {framework, 0};
    PF_GPUDeviceSetupOutput setupOut = {&setupIn};
    PF_GPUDeviceSetupExtra setupExtra = {&setupIn, &setupOut};
    EXPECT_EQ(ACVCudaDeviceSetup(&inData, nullptr, &setupExtra), PF_Err_NONE);
    EXPECT_EQ(setupOut.gpu_data, nullptr);

    PF_OutData outData = {};
    PF_SmartRenderInput renderIn = {};
    renderIn.what_gpu = framework;
    PF_SmartRenderExtra renderExtra = {&renderIn, nullptr};
    PF_EffectWorld world = {};
    EXPECT_EQ(ACVCudaRender(&inData, &outData, &renderExtra, &world, &world, ACVRenderInfo{}),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(outData.return_msg[0], '\0');
  }
}

// Set-down frees whatever record it is given, without looking at the framework.
TEST(CudaBackendCalls, SetdownFreesTheRecord) {
  auto* record = new ACVCudaDeviceData{0, 0, nullptr};
  PF_GPUDeviceSetdownInput in = {record, PF_GPU_Framework_NONE, 0};
  PF_GPUDeviceSetdownExtra extra = {&in};
  EXPECT_EQ(ACVCudaDeviceSetdown(nullptr, nullptr, &extra), PF_Err_NONE);  // freed: see ASan
}

// Sizes near 2^32 give grids of size / 16 rounded up, computed without overflow; the launch is
// refused so that nothing runs over them. An empty size launches nothing and reads no error.
TEST(CudaBackendCalls, GridsOfSizesNearTwoToTheThirtyTwo) {
  cudart::resetControls();
  const struct {
    std::uint32_t width, height;
    unsigned gridX, gridY;
  } cases[] = {{0xFFFFFFFFu, 1, 0x10000000u, 1},
               {0xFFFFFFF0u, 0xFFFFFFF1u, 0x0FFFFFFFu, 0x10000000u},
               {0xFFFFFFF1u, 17, 0x10000000u, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    cudart::clearLaunches();
    cudart::injectFault(cudart::FaultSite::kLaunch, cudaErrorLaunchOutOfResources);
    ACVKernelParams params = {};
    params.width = c.width;
    params.height = c.height;
    EXPECT_EQ(ACVCudaLaunchKernel(nullptr, nullptr, nullptr, params),
              cudaErrorLaunchOutOfResources);
    const std::vector<cudart::LaunchRecord> launches = cudart::launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].grid.x, c.gridX);
    EXPECT_EQ(launches[0].grid.y, c.gridY);
    EXPECT_EQ(launches[0].grid.z, 1u);
    EXPECT_EQ(launches[0].block.x, 16u);
    EXPECT_EQ(launches[0].block.y, 16u);
    EXPECT_EQ(launches[0].block.z, 1u);
  }

  cudart::clearLaunches();
  cudart::setLastError(cudaErrorUnknown);
  for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{0, 9}, {9, 0}}) {
    ACVKernelParams params = {};
    params.width = size.first;
    params.height = size.second;
    EXPECT_EQ(ACVCudaLaunchKernel(nullptr, nullptr, nullptr, params), cudaSuccess);
  }
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_EQ(cudaGetLastError(), cudaErrorUnknown);  // left for the next reader
}

}  // namespace
}  // namespace gputest
