// The CUDA backend through EffectMain of the Windows plug-in built with the CUDA runtime
// stand-in, on the simulated host's CUDA device: every outcome of device set-up and render
// with the host checked afterwards (suites released, the device record unchanged, the output
// untouched by a render that failed before its launch, the message or none), the launch's
// grid and the words it may write, the image a device of each compute capability runs, and
// threads sharing one record and stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ACVCudaDeviceData.h"
#include "ConcurrentFrames.h"
#include "corvane/cudart/StandIn.h"
#include "corvane/host/CudaFramework.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"

// Device set-up allocates its record with the non-throwing new, which this program provides
// to the plug-in as well; it can make that one allocation fail.
#include "FailingNothrowNew.h"

namespace gputest {
namespace {

namespace cudart = corvane::cudart;
using corvane::host::CommandResult;
using corvane::host::CudaFramework;
using corvane::host::FrameArgs;
using corvane::host::FrameResult;
using corvane::host::GpuDevices;
using corvane::host::GpuSetupResult;
using corvane::host::GpuTarget;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::PixelValue;
using corvane::host::Plugin;
using corvane::host::PreRenderResult;
using corvane::host::SmartRenderArgs;
using corvane::host::SuiteMissing;

std::uint32_t bitsOf(float v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

// Every pixel still holds the guard word: nothing was written.
bool untouched(const GpuWorld& world) {
  for (const std::uint32_t word : world.words()) {
    if (word != GpuWorld::kGuardWord) {
      return false;
    }
  }
  return true;
}

// Every pixel written (no guard word left in it) and every padding word intact.
bool writtenExactly(const GpuWorld& world) {
  for (const PixelValue& p : world.download()) {
    for (const float v : {p.alpha, p.red, p.green, p.blue}) {
      if (bitsOf(v) == GpuWorld::kGuardWord) {
        return false;
      }
    }
  }
  return world.guardsIntact();
}

std::string stageMessage(const char* stage, cudaError_t code) {
  return std::string("ZT Corvane CUDA ") + stage + ": " + cudaGetErrorString(code);
}

// The stand-in's devices for one scope (set before any stream or memory exists).
class DevicesScope {
 public:
  explicit DevicesScope(const std::vector<cudart::DeviceSpec>& devices)
      : previous_(cudart::devices()) {
    ok_ = cudart::setDevices(devices);
  }
  ~DevicesScope() {
    cudaSetDevice(0);
    cudart::setDevices(previous_);
  }
  DevicesScope(const DevicesScope&) = delete;
  DevicesScope& operator=(const DevicesScope&) = delete;
  bool ok() const { return ok_; }

 private:
  std::vector<cudart::DeviceSpec> previous_;
  bool ok_ = false;
};

class CudaBackend : public ::testing::Test {
 public:  // the cases' spoilers reach the worlds and the host
  CudaBackend() : plugin(CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED), host(plugin) {}

  void SetUp() override {
    cudart::resetControls();
    ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
    host.setLayerSize(40, 30);
  }
  void TearDown() override {
    cudart::resetControls();
    output.reset();
    input.reset();
    gpu.reset();
    cuda.reset();
  }

  // The host's CUDA device on `ordinal`, and input and output worlds of `width` x `height` on
  // it (the output with `padPixels` padding pixels per row).
  void openDevice(int ordinal = 0) {
    cuda = std::make_shared<CudaFramework>(ordinal);
    gpu = std::make_unique<GpuDevices>(host, cuda);
  }
  void makeWorlds(A_long width, A_long height, A_long padPixels = 3) {
    output = std::make_unique<GpuWorld>(*gpu, width, height, GpuWorld::Options{0, 0, padPixels});
    input = std::make_unique<GpuWorld>(*gpu, width, height);
    input->upload(std::vector<PixelValue>(static_cast<std::size_t>(width) * height,
                                          PixelValue{0.5f, 0.0f, 0.0f, 0.0f}));
  }
  // A device record made by set-up through EffectMain.
  void* setupRecord() {
    const GpuSetupResult setup = gpu->setup();
    EXPECT_EQ(setup.err, PF_Err_NONE);
    EXPECT_NE(setup.gpu_data, nullptr);
    return setup.gpu_data;
  }

  // Pre-render and smart render on the GPU (commands 23 and 31) through the host.
  FrameResult render(const void* gpuData, A_u_long deviceIndex = 0) {
    FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.gpu = GpuTarget{PF_GPU_Framework_CUDA, deviceIndex, gpuData};
    return host.renderFrame(output->get(), input->get(), args);
  }

  Plugin plugin;
  Host host;
  std::shared_ptr<CudaFramework> cuda;
  std::unique_ptr<GpuDevices> gpu;
  std::unique_ptr<GpuWorld> output;
  std::unique_ptr<GpuWorld> input;
};

// ---- device set-up and set-down ------------------------------------------------------------

TEST_F(CudaBackend, SetupRecordsTheDeviceIndexAndStreamWithoutCudaCalls) {
  openDevice();
  gpu->answer().deviceIndex = 6;
  const std::size_t callsBefore = cudart::runtimeCalls();
  const GpuSetupResult setup = gpu->setup();
  EXPECT_EQ(cudart::runtimeCalls(), callsBefore);
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  EXPECT_NE(setup.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
  const auto* record = static_cast<const ACVCudaDeviceData*>(setup.gpu_data);
  EXPECT_EQ(record->cudaDevice, 0);
  EXPECT_EQ(record->deviceIndex, 6u);
  EXPECT_EQ(record->stream, cuda->stream());
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), 1);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
}

// Devices the backend does not use: no record, no flag, no error.
TEST_F(CudaBackend, UnusableDevicesGetNoRecord) {
  openDevice();
  const std::function<void(corvane::host::GpuDeviceAnswer&)> cases[] = {
      [](auto& a) { a.compatible = false; },
      [](auto& a) { a.framework = PF_GPU_Framework_OPENCL; },
      [](auto& a) { a.framework = PF_GPU_Framework_METAL; },
      [](auto& a) { a.hasQueue = false; },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    gpu->answer() = {};
    cases[i](gpu->answer());
    const GpuSetupResult setup = gpu->setup();
    EXPECT_EQ(setup.err, PF_Err_NONE);
    EXPECT_EQ(setup.gpu_data, nullptr);
    EXPECT_EQ(setup.out_flags2 & PF_OutFlag2_SUPPORTS_GPU_RENDER_F32, 0);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

// The device value is the ordinal: up to 0x7FFFFFFF it makes a record, beyond it is refused.
TEST_F(CudaBackend, DeviceValuesUpToTheLargestOrdinal) {
  openDevice();
  const struct {
    std::uintptr_t value;
    PF_Err err;
  } cases[] = {{0x7FFFFFFFu, PF_Err_NONE},
               {0x80000000u, PF_Err_BAD_CALLBACK_PARAM},
               {~std::uintptr_t{0}, PF_Err_BAD_CALLBACK_PARAM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    cuda->handOverDeviceValue(c.value);
    const GpuSetupResult setup = gpu->setup();
    EXPECT_EQ(setup.err, c.err);
    EXPECT_EQ(setup.gpu_data != nullptr, c.err == PF_Err_NONE);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    if (setup.gpu_data != nullptr) {
      EXPECT_EQ(static_cast<const ACVCudaDeviceData*>(setup.gpu_data)->cudaDevice, 0x7FFFFFFF);
      EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
    }
  }
}

TEST_F(CudaBackend, SetupFailures) {
  openDevice();
  {
    SCOPED_TRACE("record allocation");
    failingnew::gFailSize = sizeof(ACVCudaDeviceData);
    const GpuSetupResult setup = gpu->setup();
    failingnew::gFailSize = 0;
    EXPECT_EQ(setup.err, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(setup.gpu_data, nullptr);
  }
  {
    SCOPED_TRACE("GetDeviceInfo");
    host.calls().failNth("GetDeviceInfo", 1, 77);
    const GpuSetupResult setup = gpu->setup();
    EXPECT_EQ(setup.err, 77);
    EXPECT_EQ(setup.gpu_data, nullptr);
  }
  {
    SCOPED_TRACE("device suite");
    host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kError);
    const GpuSetupResult setup = gpu->setup();
    host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNo);
    EXPECT_EQ(setup.err, A_Err_MISSING_SUITE);
    EXPECT_EQ(setup.gpu_data, nullptr);
    EXPECT_EQ(setup.out.return_msg[0], '\0');
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST_F(CudaBackend, SetdownOfNoRecordIsNothing) {
  openDevice();
  EXPECT_EQ(gpu->setdown(nullptr).err, PF_Err_NONE);
}

// ---- render -----------------------------------------------------------------------------------

TEST_F(CudaBackend, AFrameIsOneLaunchOnTheHostsStream) {
  openDevice();
  makeWorlds(37, 21);
  void* record = setupRecord();
  const int worldSuites = host.acquireCount(kPFWorldSuite);
  const int deviceSuites = host.acquireCount(kPFGPUDeviceSuite);
  const FrameResult frame = render(record);
  ASSERT_EQ(frame.err, PF_Err_NONE);
  EXPECT_EQ(frame.out.return_msg[0], '\0');
  EXPECT_EQ(host.acquireCount(kPFWorldSuite), worldSuites + 1);
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), deviceSuites + 1);
  EXPECT_TRUE(writtenExactly(*output));
  const std::vector<cudart::LaunchRecord> launches = cudart::launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].function, "ae_corvane");
  EXPECT_EQ(launches[0].stream, cuda->stream());
  EXPECT_EQ(launches[0].sharedMemory, 0u);
  EXPECT_EQ(launches[0].device, 0);
  EXPECT_EQ(launches[0].result, cudaSuccess);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// Blocks of 16 x 16 and a grid rounded up; the kernel's bounds test ends the threads beyond the
// output, so exactly its pixels are written and the padding keeps its guard words.
TEST_F(CudaBackend, GridCoversTheOutputInBlocksOfSixteen) {
  openDevice();
  void* record = setupRecord();
  const struct {
    A_long width, height;
    unsigned gridX, gridY;
  } cases[] = {{1, 1, 1, 1},  {15, 15, 1, 1}, {16, 16, 1, 1},       {17, 17, 2, 2},
               {17, 1, 2, 1}, {1, 33, 1, 3},  {1920, 1080, 120, 68}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    makeWorlds(c.width, c.height, 5);
    cudart::clearLaunches();
    ASSERT_EQ(render(record).err, PF_Err_NONE);
    const std::vector<cudart::LaunchRecord> launches = cudart::launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].grid.x, c.gridX);
    EXPECT_EQ(launches[0].grid.y, c.gridY);
    EXPECT_EQ(launches[0].grid.z, 1u);
    EXPECT_EQ(launches[0].block.x, 16u);
    EXPECT_EQ(launches[0].block.y, 16u);
    EXPECT_EQ(launches[0].block.z, 1u);
    EXPECT_TRUE(writtenExactly(*output));
  }
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// An empty output ends the render before any record, device or suite check: even without a
// record, and with a device query that would fail.
TEST_F(CudaBackend, AnEmptyOutputIsNothingToDo) {
  openDevice();
  for (const auto& size : {std::array<A_long, 2>{0, 8}, std::array<A_long, 2>{8, 0}}) {
    makeWorlds(size[0], size[1]);
    const int worldSuites = host.acquireCount(kPFWorldSuite);
    cudart::injectFault(cudart::FaultSite::kDeviceQuery, cudaErrorUnknown, -1);
    const FrameResult frame = render(nullptr);
    cudart::clearFaults();
    EXPECT_EQ(frame.err, PF_Err_NONE);
    EXPECT_EQ(frame.out.return_msg[0], '\0');
    EXPECT_EQ(host.acquireCount(kPFWorldSuite), worldSuites);
  }
  EXPECT_TRUE(cudart::launches().empty());
}

// What the render checks before any CUDA call: the record and the current device.
TEST_F(CudaBackend, RecordAndCurrentDeviceChecks) {
  DevicesScope devices({{8, 6}, {8, 6}});
  ASSERT_TRUE(devices.ok());
  openDevice(1);
  makeWorlds(20, 10);
  void* record = setupRecord();
  ACVCudaDeviceData noStream = *static_cast<const ACVCudaDeviceData*>(record);
  noStream.stream = nullptr;
  {
    SCOPED_TRACE("no record");
    EXPECT_EQ(render(nullptr).err, PF_Err_BAD_CALLBACK_PARAM);
  }
  {
    SCOPED_TRACE("no stream");
    EXPECT_EQ(render(&noStream).err, PF_Err_BAD_CALLBACK_PARAM);
  }
  {
    SCOPED_TRACE("another device index");
    EXPECT_EQ(render(record, 1).err, PF_Err_BAD_CALLBACK_PARAM);
  }
  {
    SCOPED_TRACE("another device current");
    host.setGpuRenderPreparation({});  // the host forgets to make its device current
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    const FrameResult frame = render(record);
    EXPECT_EQ(frame.err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(frame.out.return_msg[0], '\0');
    int current = -1;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(current, 0);  // the backend never switches devices
  }
  EXPECT_TRUE(untouched(*output));
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// An output of negative height passes the empty-output test (exactly 0) and is refused by the
// world check: 516, before any launch.
TEST_F(CudaBackend, AnOutputOfNegativeHeightIsRefused) {
  openDevice();
  makeWorlds(16, 8);
  void* record = setupRecord();
  output->get()->height = -3;
  const FrameResult frame = render(record);
  output->get()->height = 8;
  EXPECT_EQ(frame.renderErr, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(frame.out.return_msg[0], '\0');
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_TRUE(untouched(*output));
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// The device query writes into a variable preset to -1: a runtime that answers without writing
// the device leaves -1, which is no device, and the render refuses before any suite or launch.
TEST_F(CudaBackend, TheDeviceQueryTrustsNoStaleDevice) {
  openDevice();
  makeWorlds(16, 8);
  void* record = setupRecord();
  ASSERT_EQ(static_cast<const ACVCudaDeviceData*>(record)->cudaDevice, 0);
  const int worldSuites = host.acquireCount(kPFWorldSuite);
  cudart::answerDeviceQueriesWithoutDevice(1);
  const FrameResult frame = render(record);
  EXPECT_EQ(frame.renderErr, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(frame.out.return_msg[0], '\0');
  EXPECT_EQ(host.acquireCount(kPFWorldSuite), worldSuites);
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_TRUE(untouched(*output));
  // The next query writes the device again: the same render goes through.
  EXPECT_EQ(render(record).err, PF_Err_NONE);
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// Every render that acquired both suites releases the world suite first, then the GPU device
// suite: after a frame, after a failed world check and after a CUDA failure.
TEST_F(CudaBackend, RendersReleaseTheWorldSuiteBeforeTheDeviceSuite) {
  openDevice();
  void* record = setupRecord();
  const std::function<void(CudaBackend&)> cases[] = {
      [](CudaBackend&) {},
      [](CudaBackend& t) { t.host.calls().failNth("GetGPUWorldDeviceIndex", 1, 42); },
      [](CudaBackend&) {
        cudart::injectFault(cudart::FaultSite::kLaunch, cudaErrorLaunchOutOfResources);
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    makeWorlds(12, 6);
    host.calls().clear();
    cases[i](*this);
    render(record);
    host.calls().clearFailures();
    cudart::resetControls();
    std::vector<std::string> released;
    for (const corvane::host::CallRecord& call : host.calls().records("ReleaseSuite")) {
      if (call.text == kPFWorldSuite || call.text == kPFGPUDeviceSuite) {
        released.push_back(call.text);
      }
    }
    EXPECT_EQ(released, (std::vector<std::string>{kPFWorldSuite, kPFGPUDeviceSuite}));
  }
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// NVIDIA's Windows runtime without a driver gives a null pointer for the code's text: the
// message names the code instead.
TEST_F(CudaBackend, AMissingErrorTextNamesTheCode) {
  openDevice();
  makeWorlds(8, 8);
  void* record = setupRecord();
  cudart::withholdErrorText(cudaErrorInsufficientDriver);
  ASSERT_EQ(cudaGetErrorString(cudaErrorInsufficientDriver), nullptr);
  cudart::injectFault(cudart::FaultSite::kDeviceQuery, cudaErrorInsufficientDriver);
  const FrameResult frame = render(record);
  EXPECT_EQ(frame.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(std::string(frame.out.return_msg),
            "ZT Corvane CUDA device query: CUDA error 35 (the CUDA runtime gave no text)");
  cudart::resetControls();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// The checks of the two worlds, input first: each wrong world and each failed host query, with
// the suites released and the output untouched.
TEST_F(CudaBackend, WorldChecks) {
  openDevice();
  void* record = setupRecord();
  struct Case {
    const char* name;
    std::function<void(CudaBackend&)> spoil;
    PF_Err err;
  };
  const Case cases[] = {
      {"input of negative width", [](CudaBackend& t) { t.input->get()->width = -5; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"output of negative width", [](CudaBackend& t) { t.output->get()->width = -5; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"row bytes not a multiple of 16", [](CudaBackend& t) { t.output->get()->rowbytes -= 8; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"row bytes shorter than the width",
       [](CudaBackend& t) { t.input->get()->rowbytes = 16 * (t.input->width() - 1); },
       PF_Err_BAD_CALLBACK_PARAM},
      {"another device index", [](CudaBackend& t) { t.gpu->answer().worldDeviceIndex = 1; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"pixel format query fails",
       [](CudaBackend& t) { t.host.calls().failNth("PF_GetPixelFormat", 1, 41); }, 41},
      {"pixel format query writes nothing",
       [](CudaBackend& t) { t.host.calls().failNth("PF_GetPixelFormat", 2, PF_Err_NONE); },
       PF_Err_BAD_CALLBACK_PARAM},
      {"device index query fails",
       [](CudaBackend& t) { t.host.calls().failNth("GetGPUWorldDeviceIndex", 2, 42); }, 42},
      {"device memory query fails",
       [](CudaBackend& t) { t.host.calls().failNth("GetGPUWorldData", 1, 43); }, 43},
      {"no device memory", [](CudaBackend& t) { t.output->failData(PF_Err_NONE); },
       PF_Err_INTERNAL_STRUCT_DAMAGED},
      {"both wrong: the input's error",
       [](CudaBackend& t) {
         t.input->failData(44);
         t.output->get()->rowbytes -= 8;
       },
       44},
      {"device suite missing",
       [](CudaBackend& t) {
         t.host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kError);
       },
       A_Err_MISSING_SUITE},
      {"world suite missing: the device suite is released",
       [](CudaBackend& t) {
         t.host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, SuiteMissing::kError);
       },
       A_Err_MISSING_SUITE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeWorlds(24, 12);
    gpu->answer() = {};
    const ACVCudaDeviceData before = *static_cast<const ACVCudaDeviceData*>(record);
    c.spoil(*this);
    const FrameResult frame = render(record);
    host.calls().clearFailures();
    host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNo);
    host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, SuiteMissing::kNo);
    EXPECT_EQ(frame.renderErr, c.err);
    EXPECT_EQ(frame.out.return_msg[0], '\0');
    EXPECT_EQ(std::memcmp(&before, record, sizeof(before)), 0);
    EXPECT_TRUE(untouched(*output));
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
  EXPECT_TRUE(cudart::launches().empty());
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// A CUDA failure at each stage: 4 for cudaErrorMemoryAllocation, 512 for any other code, and
// the stage message with the runtime's text.
TEST_F(CudaBackend, CudaFailuresAtEachStage) {
  openDevice();
  void* record = setupRecord();
  struct Case {
    const char* stage;
    std::function<void(cudaError_t)> fail;
    bool launched;     // the launch was accepted (the output may be written)
    bool leavesError;  // the failed call's code stays as the thread's last error
  };
  const Case cases[] = {
      {"device query",
       [](cudaError_t code) { cudart::injectFault(cudart::FaultSite::kDeviceQuery, code); }, false,
       true},
      {"preflight", [](cudaError_t code) { cudart::setLastError(code); }, false, false},
      {"launch",
       [](cudaError_t code) { cudart::injectFault(cudart::FaultSite::kPushConfiguration, code); },
       false, false},
      {"launch", [](cudaError_t code) { cudart::injectFault(cudart::FaultSite::kLaunch, code); },
       false, false},
      {"render", [](cudaError_t code) { cudart::injectFault(cudart::FaultSite::kExecution, code); },
       true, true},
  };
  const struct {
    cudaError_t code;
    PF_Err err;
  } codes[] = {{cudaErrorMemoryAllocation, PF_Err_OUT_OF_MEMORY},
               {cudaErrorInvalidValue, PF_Err_INTERNAL_STRUCT_DAMAGED},
               {cudaErrorLaunchFailure, PF_Err_INTERNAL_STRUCT_DAMAGED},
               {cudaErrorIllegalAddress, PF_Err_INTERNAL_STRUCT_DAMAGED}};
  for (const Case& c : cases) {
    for (const auto& code : codes) {
      SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(code.code));
      makeWorlds(18, 9);
      cudart::resetControls();
      const ACVCudaDeviceData before = *static_cast<const ACVCudaDeviceData*>(record);
      c.fail(code.code);
      const FrameResult frame = render(record);
      EXPECT_EQ(frame.renderErr, code.err);
      EXPECT_EQ(std::string(frame.out.return_msg), stageMessage(c.stage, code.code));
      EXPECT_EQ(std::memcmp(&before, record, sizeof(before)), 0);
      EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
      if (!c.launched) {
        EXPECT_TRUE(untouched(*output));
      }
      // A failed CUDA call leaves its code as the thread's last error: the next render fails
      // at the preflight, whose read clears it. The preflight and the launch read it
      // themselves.
      if (c.leavesError) {
        const FrameResult next = render(record);
        EXPECT_EQ(next.renderErr, code.err);
        EXPECT_EQ(std::string(next.out.return_msg), stageMessage("preflight", code.code));
      }
      const FrameResult recovered = render(record);
      EXPECT_EQ(recovered.err, PF_Err_NONE) << recovered.out.return_msg;
      EXPECT_TRUE(writtenExactly(*output));
    }
  }
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// The message is cut to 255 characters and terminated; without out-data the same code comes
// back and nothing is written.
TEST_F(CudaBackend, MessageBoundAndNoOutData) {
  openDevice();
  makeWorlds(8, 8);
  void* record = setupRecord();
  const std::string longText(400, 'x');
  cudart::overrideErrorText(cudaErrorLaunchFailure, longText);
  cudart::injectFault(cudart::FaultSite::kExecution, cudaErrorLaunchFailure);
  const FrameResult frame = render(record);
  EXPECT_EQ(frame.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
  const std::string full = "ZT Corvane CUDA render: " + longText;
  EXPECT_EQ(std::string(frame.out.return_msg), full.substr(0, 255));
  cudart::resetControls();

  // Command 31 with a null out-data record.
  for (const cudaError_t code : {cudaErrorMemoryAllocation, cudaErrorLaunchFailure}) {
    SCOPED_TRACE(code);
    corvane::host::PreRenderArgs preArgs;
    preArgs.bitdepth = 32;
    preArgs.gpu = GpuTarget{PF_GPU_Framework_CUDA, 0, record};
    PreRenderResult pre = host.smartPreRender(preArgs);
    ASSERT_EQ(pre.err, PF_Err_NONE);
    host.setLayerPixels(input->get());
    host.setOutputWorld(output->get());
    PF_SmartRenderInput in = {};
    in.pre_render_data = pre.data.get();
    in.gpu_data = record;
    in.what_gpu = PF_GPU_Framework_CUDA;
    in.bitdepth = 32;
    PF_SmartRenderCallbacks callbacks = host.smartRenderCallbacks();
    PF_SmartRenderExtra extra = {&in, &callbacks};
    cudart::injectFault(cudart::FaultSite::kDeviceQuery, code);
    cuda->beforeRenderCommand();
    const PF_Err err =
        host.call(PF_Cmd_SMART_RENDER_GPU, host.inData(), nullptr, nullptr, nullptr, &extra);
    EXPECT_EQ(err, code == cudaErrorMemoryAllocation ? PF_Err_OUT_OF_MEMORY
                                                     : PF_Err_INTERNAL_STRUCT_DAMAGED);
    cudart::resetControls();
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

// ---- the image a device runs -----------------------------------------------------------------

// The registered images are device code for 7.5, 8.0, 8.6, 8.9, 9.0 and 12.0 and PTX for 12.0: a
// device runs device code of its major version with an equal or lower minor, else the PTX if it
// is not newer than the device; with neither, the launch fails with the runtime's text.
struct CapabilityCase {
  int major;
  int minor;
  unsigned imageTarget;  // 0: no image
  bool ptx;
};

class CudaImageChoice : public CudaBackend, public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(CudaImageChoice, LaunchesTheImageTheDeviceRuns) {
  if (std::string(CORVANE_CUDA_ARCHS) != "75,80,86,89,90,120") {
    GTEST_SKIP() << "the cases are those of the default CORVANE_CUDA_ARCHS";
  }
  const CapabilityCase& c = GetParam();
  DevicesScope devices({{c.major, c.minor}});
  ASSERT_TRUE(devices.ok());
  openDevice();
  makeWorlds(20, 20);
  void* record = setupRecord();
  const FrameResult frame = render(record);
  const std::vector<cudart::LaunchRecord> launches = cudart::launches();
  ASSERT_EQ(launches.size(), 1u);
  if (c.imageTarget == 0) {
    EXPECT_EQ(frame.renderErr, PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(std::string(frame.out.return_msg),
              stageMessage("launch", cudaErrorNoKernelImageForDevice));
    EXPECT_EQ(launches[0].result, cudaErrorNoKernelImageForDevice);
    EXPECT_TRUE(untouched(*output));
  } else {
    EXPECT_EQ(frame.err, PF_Err_NONE) << frame.out.return_msg;
    EXPECT_EQ(launches[0].imageTarget, c.imageTarget);
    EXPECT_EQ(launches[0].imageIsPtx, c.ptx);
    EXPECT_TRUE(writtenExactly(*output));
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
  output.reset();
  input.reset();
  gpu.reset();
  cuda.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Capabilities, CudaImageChoice,
    ::testing::Values(CapabilityCase{5, 0, 0, false}, CapabilityCase{6, 1, 0, false},
                      CapabilityCase{7, 0, 0, false}, CapabilityCase{7, 5, 75, false},
                      CapabilityCase{8, 0, 80, false}, CapabilityCase{8, 6, 86, false},
                      CapabilityCase{8, 7, 86, false}, CapabilityCase{8, 9, 89, false},
                      CapabilityCase{9, 0, 90, false}, CapabilityCase{10, 0, 0, false},
                      CapabilityCase{12, 0, 120, false}, CapabilityCase{12, 1, 120, false},
                      CapabilityCase{13, 0, 120, true}),
    [](const ::testing::TestParamInfo<CapabilityCase>& param) {
      return "sm_" + std::to_string(param.param.major) + std::to_string(param.param.minor);
    });

// ---- threads --------------------------------------------------------------------------------

// Two threads send render commands for different frames on one record and stream at once, many
// times over; each gets its own frame every time, though each synchronisation waits for the
// other thread's launches too.
TEST_F(CudaBackend, TwoThreadsOnOneRecordAndStream) {
  openDevice();
  void* record = setupRecord();
  constexpr int kRounds = 30;
  const std::array<int, 2> failures = renderTwoFramesConcurrently(host, *gpu, record, kRounds);
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  for (const cudart::LaunchRecord& launch : cudart::launches()) {
    EXPECT_EQ(launch.stream, cuda->stream());
  }
  EXPECT_EQ(cudart::launches().size(), 2u + 2u * kRounds);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(record).err, PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
