// The simulated host's OpenCL device driven through the loaded plug-ins: device records and
// the references they hold, the devices the backend does not use, the host's failures as the
// effect reports them, the framework table of each plug-in, and threads sharing one device.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ConcurrentFrames.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLFramework.h"
#include "corvane/host/Plugin.h"

namespace gputest {
namespace {

using corvane::host::FrameArgs;
using corvane::host::FrameResult;
using corvane::host::GpuDeviceAnswer;
using corvane::host::GpuDevices;
using corvane::host::GpuSetupResult;
using corvane::host::GpuTarget;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::OpenCLFramework;
using corvane::host::PixelValue;
using corvane::host::Plugin;
using corvane::host::SuiteMissing;

// The same text the entry points write when no backend serves the framework.
constexpr char kNoBackend[] = "ZT Corvane GPU backend is not available for this AE GPU framework.";

// Copies the bits rather than converting, so pixels are compared with the guard word by bit
// pattern, not by float value.
std::uint32_t bitsOf(float v) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

// Every pixel still holds the guard word: nothing was written.
bool untouched(const GpuWorld& world) {
  // All four channels of every pixel must still hold the guard word, and then the guards outside
  // the pixels must be intact as well.
  for (const PixelValue& p : world.download()) {
    for (const float v : {p.alpha, p.red, p.green, p.blue}) {
      if (bitsOf(v) != GpuWorld::kGuardWord) {
        return false;
      }
    }
  }
  return world.guardsIntact();
}

class GpuHostDevice : public ::testing::Test {
 protected:
  // The host refers to the plug-in, so plugin must be declared before host for this initialisation
  // order to work.
  GpuHostDevice() : plugin(CORVANE_PLUGIN_WINDOWS), host(plugin) {}
  void SetUp() override {
    // Global and parameter set-up must succeed before any GPU call; the 40×30 layer matches the
    // worlds of the render tests.
    ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
    host.setLayerSize(40, 30);
    // Shared between the fixture and GpuDevices, so device() reads the reference counts of the
    // very device the plug-in uses.
    opencl = std::make_shared<OpenCLFramework>();
    gpu = std::make_unique<GpuDevices>(host, opencl);
  }
  void TearDown() override { gpu.reset(); }
  corvane::host::OpenCLDevice& device() { return opencl->device(); }

  // A frame on the GPU: pre-render and render through the host.
  FrameResult renderOn(void* gpuData, GpuWorld& output, GpuWorld& input,
                       PF_GPU_Framework framework = PF_GPU_Framework_OPENCL) {
    FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    // The record given here is handed to the plug-in unchanged, so a test can pass null or a
    // framework other than the set-up's.
    args.gpu = GpuTarget{framework, 0, gpuData};
    return host.renderFrame(output.get(), input.get(), args);
  }

  Plugin plugin;
  Host host;
  std::shared_ptr<OpenCLFramework> opencl;
  std::unique_ptr<GpuDevices> gpu;
};

// Set-up keeps exactly one queue reference and at least one more context reference, and asks
// GetDeviceInfo once; set-down brings both counts back to their earlier values.
TEST_F(GpuHostDevice, SetupHoldsOneQueueReferenceAndSetdownGivesItBack) {
  const cl_uint contextBefore = device().contextReferenceCount();
  const cl_uint queueBefore = device().queueReferenceCount();
  const GpuSetupResult setup = gpu->setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  EXPECT_EQ(setup.out_flags2, PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
  EXPECT_EQ(device().queueReferenceCount(), queueBefore + 1);
  EXPECT_GT(device().contextReferenceCount(), contextBefore);
  EXPECT_EQ(host.calls().count("GetDeviceInfo"), 1);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();

  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
  EXPECT_EQ(device().contextReferenceCount(), contextBefore);
  EXPECT_EQ(device().queueReferenceCount(), queueBefore);
}

// The device known by another index: set-up asks for it under that index, and any other
// index is a device the host does not have.
TEST_F(GpuHostDevice, TheDeviceMayHaveAnotherIndex) {
  // The device answers only as index 2, so set-up must ask for 2; a direct set-up for index 0
  // fails with PF_Err_BAD_CALLBACK_PARAM and no record, and the call log shows both requests in
  // order.
  gpu->answer().deviceIndex = 2;
  const GpuSetupResult setup = gpu->setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  EXPECT_NE(setup.gpu_data, nullptr);
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);

  const GpuSetupResult other = host.gpuDeviceSetup(PF_GPU_Framework_OPENCL, 0);
  EXPECT_EQ(other.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(other.gpu_data, nullptr);

  const std::vector<corvane::host::CallRecord> asked = host.calls().records("GetDeviceInfo");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].args, std::vector<std::int64_t>{2});
  EXPECT_EQ(asked[0].result, PF_Err_NONE);
  EXPECT_EQ(asked[1].args, std::vector<std::int64_t>{0});
  EXPECT_EQ(asked[1].result, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// The name labels each case in gtest output through PrintTo and the name generator; change alters
// the device's answer before set-up.
struct Unusable {
  const char* name;
  void (*change)(GpuDeviceAnswer&);
};
void PrintTo(const Unusable& c, std::ostream* os) { *os << c.name; }

class GpuHostUnusable : public GpuHostDevice, public ::testing::WithParamInterface<Unusable> {};

// Every unusable answer still gives PF_Err_NONE, but with no record, no flag and no queue
// reference kept.
TEST_P(GpuHostUnusable, NoRecordAndNoFlag) {
  GetParam().change(gpu->answer());
  const cl_uint queueBefore = device().queueReferenceCount();
  const GpuSetupResult setup = gpu->setup();
  EXPECT_EQ(setup.err, PF_Err_NONE);
  EXPECT_EQ(setup.gpu_data, nullptr);
  EXPECT_EQ(setup.out_flags2, 0);
  EXPECT_EQ(device().queueReferenceCount(), queueBefore);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// An incompatible device, a device answering as framework 2 or 3, or one lacking its device,
// context or queue.
INSTANTIATE_TEST_SUITE_P(
    Answers, GpuHostUnusable,
    ::testing::Values(Unusable{"NotCompatible", [](GpuDeviceAnswer& a) { a.compatible = false; }},
                      Unusable{"Metal", [](GpuDeviceAnswer& a) { a.framework = 2; }},
                      Unusable{"Cuda", [](GpuDeviceAnswer& a) { a.framework = 3; }},
                      Unusable{"NoDevice", [](GpuDeviceAnswer& a) { a.hasDevice = false; }},
                      Unusable{"NoContext", [](GpuDeviceAnswer& a) { a.hasContext = false; }},
                      Unusable{"NoQueue", [](GpuDeviceAnswer& a) { a.hasQueue = false; }}),
    [](const ::testing::TestParamInfo<Unusable>& param) { return param.param.name; });

TEST_F(GpuHostDevice, SetupFailuresOfTheHost) {
  // A suite that fails to load and one that loads as null both give A_Err_MISSING_SUITE and leave
  // return_msg empty.
  host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kError);
  GpuSetupResult setup = gpu->setup();
  EXPECT_EQ(setup.err, A_Err_MISSING_SUITE);
  EXPECT_EQ(setup.gpu_data, nullptr);
  EXPECT_EQ(setup.out_flags2, 0);
  EXPECT_EQ(setup.out.return_msg[0], '\0');  // no message

  host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNull);
  EXPECT_EQ(gpu->setup().err, A_Err_MISSING_SUITE);

  host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNo);
  // With the suite back, the first GetDeviceInfo call fails with 1234, and set-up passes that
  // value through with no record and no flag.
  host.calls().failNth("GetDeviceInfo", 1, 1234);
  setup = gpu->setup();
  EXPECT_EQ(setup.err, 1234);
  EXPECT_EQ(setup.gpu_data, nullptr);
  EXPECT_EQ(setup.out_flags2, 0);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST_F(GpuHostDevice, RenderFailuresOfTheHost) {
  const GpuSetupResult setup = gpu->setup();
  ASSERT_NE(setup.gpu_data, nullptr);
  // Output rows carry two padding pixels, which must keep their guard words after every failed
  // render.
  GpuWorld output(*gpu, 40, 30, GpuWorld::Options{0, 0, 2});
  GpuWorld input(*gpu, 40, 30);
  input.upload(std::vector<PixelValue>(40 * 30, PixelValue{1.0f, 0.0f, 0.0f, 0.0f}));

  struct Case {
    const char* name;
    void (*arrange)(Host&);
    PF_Err expected;
  };
  // The first GetGPUWorldData call is for the input world and the second for the output; a nonzero
  // failure comes back as it is, a 0 result without memory becomes 512, and a missing suite gives
  // 13.
  const Case cases[] = {
      {"input world data fails", [](Host& h) { h.calls().failNth("GetGPUWorldData", 1, 77); }, 77},
      {"output world data fails", [](Host& h) { h.calls().failNth("GetGPUWorldData", 2, 78); }, 78},
      {"input world data null", [](Host& h) { h.calls().failNth("GetGPUWorldData", 1, 0); }, 512},
      {"output world data null", [](Host& h) { h.calls().failNth("GetGPUWorldData", 2, 0); }, 512},
      {"suite missing",
       [](Host& h) {
         h.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kError);
       },
       13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(host);
    const FrameResult frame = renderOn(setup.gpu_data, output, input);
    EXPECT_EQ(frame.preRenderErr, PF_Err_NONE);
    EXPECT_EQ(frame.err, c.expected);
    EXPECT_TRUE(untouched(output));
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
    // Failures and the missing suite are undone after each case, so each case meets an otherwise
    // working host.
    host.calls().clearFailures();
    host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNo);
  }

  // A device without a record, and a framework without a backend.
  FrameResult frame = renderOn(nullptr, output, input);
  // A null record with a served framework gives PF_Err_INTERNAL_STRUCT_DAMAGED, while METAL with a
  // valid record still gets the no-backend message, so the framework's backend is looked up before
  // the record is examined.
  EXPECT_EQ(frame.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  frame = renderOn(setup.gpu_data, output, input, PF_GPU_Framework_METAL);
  EXPECT_EQ(frame.err, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(frame.out.return_msg, kNoBackend);
  EXPECT_TRUE(untouched(output));

  // After all that the device still renders.
  frame = renderOn(setup.gpu_data, output, input);
  // After every failure the same record still renders, writing the output while keeping its guards
  // intact.
  EXPECT_EQ(frame.err, PF_Err_NONE);
  EXPECT_FALSE(untouched(output));
  EXPECT_TRUE(output.guardsIntact());
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
}

// GetGPUWorldData failing for one world alone, while the other worlds answer their memory.
TEST_F(GpuHostDevice, OneWorldsDataFailsAlone) {
  // The first world has one padding pixel per row, so its rows differ from the second world's.
  GpuWorld first(*gpu, 3, 2, GpuWorld::Options{0, 0, 1});
  GpuWorld second(*gpu, 3, 2);
  const Host::Bind bind(host);
  const SPBasicSuite* basic = host.inData()->pica_basicP;
  const void* table = nullptr;
  // The suite is acquired here directly through the basic suite, so it has to be released at the
  // end for suitesBalanced to hold.
  ASSERT_EQ(basic->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &table), PF_Err_NONE);
  const auto* suite = static_cast<const PF_GPUDeviceSuite1*>(table);
  ASSERT_NE(suite, nullptr);
  // Clears *data before each call, so a call that writes nothing reads back as null.
  auto dataOf = [&](GpuWorld& world, void** data) {
    *data = nullptr;
    return suite->GetGPUWorldData(host.effectRef(), world.get(), data);
  };
  void* data = nullptr;

  first.failData(21);
  // The failure belongs to the first world alone: the second world, asked next, still gets its own
  // memory.
  EXPECT_EQ(dataOf(first, &data), 21);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(dataOf(second, &data), PF_Err_NONE);
  EXPECT_EQ(data, second.memory());

  first.failData(PF_Err_NONE);  // 0 without the memory
  EXPECT_EQ(dataOf(first, &data), PF_Err_NONE);
  EXPECT_EQ(data, nullptr);

  first.clearDataFailure();
  EXPECT_EQ(dataOf(first, &data), PF_Err_NONE);
  EXPECT_EQ(data, first.memory());

  const std::vector<corvane::host::CallRecord> calls = host.calls().records("GetGPUWorldData");
  // All four calls are logged, the first with 21 and the second, for the other world, with
  // PF_Err_NONE.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].result, 21);
  EXPECT_EQ(calls[1].result, PF_Err_NONE);
  EXPECT_EQ(basic->ReleaseSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1), PF_Err_NONE);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// A world's raw words: blue, green, red and alpha of each pixel, then the row's padding.
TEST_F(GpuHostDevice, WordsAreTheWorldsMemory) {
  GpuWorld world(*gpu, 2, 2, GpuWorld::Options{0, 0, 1});
  std::vector<std::uint32_t> words = world.words();
  // Two rows of two pixels plus one padding pixel, four words each: 2 × 3 × 4 = 24 words, all
  // guard words in a fresh world.
  ASSERT_EQ(words.size(), 2u * 3u * 4u);
  EXPECT_EQ(words, std::vector<std::uint32_t>(words.size(), GpuWorld::kGuardWord));

  world.upload({PixelValue{1.0f, 2.0f, 3.0f, 4.0f}, PixelValue{5.0f, 6.0f, 7.0f, 8.0f},
                PixelValue{9.0f, 10.0f, 11.0f, 12.0f}, PixelValue{13.0f, 14.0f, 15.0f, 16.0f}});
  words = world.words();
  // Each PixelValue's alpha, red, green and blue are stored reversed, as blue, green, red and
  // alpha, so {1, 2, 3, 4} becomes 4, 3, 2, 1; the padding pixel ends each row with four guard
  // words.
  const std::vector<std::uint32_t> expected = {
      bitsOf(4.0f),         bitsOf(3.0f),         bitsOf(2.0f),         bitsOf(1.0f),
      bitsOf(8.0f),         bitsOf(7.0f),         bitsOf(6.0f),         bitsOf(5.0f),
      GpuWorld::kGuardWord, GpuWorld::kGuardWord, GpuWorld::kGuardWord, GpuWorld::kGuardWord,
      bitsOf(12.0f),        bitsOf(11.0f),        bitsOf(10.0f),        bitsOf(9.0f),
      bitsOf(16.0f),        bitsOf(15.0f),        bitsOf(14.0f),        bitsOf(13.0f),
      GpuWorld::kGuardWord, GpuWorld::kGuardWord, GpuWorld::kGuardWord, GpuWorld::kGuardWord};
  EXPECT_EQ(words, expected);

  // An empty world's memory is one pixel's worth of guard words.
  GpuWorld empty(*gpu, 0, 0);
  EXPECT_EQ(empty.words(), std::vector<std::uint32_t>(4, GpuWorld::kGuardWord));
}

// The frameworks each plug-in serves, through device set-up, pre-render and render.
TEST(GpuPluginFrameworks, EachPluginServesItsOwn) {
  struct Case {
    const char* path;
    PF_GPU_Framework framework;
    const char* device;  // the host's framework whose device answers as `framework`
    bool served;
  };
  const Case cases[] = {
      {CORVANE_PLUGIN_WINDOWS, PF_GPU_Framework_OPENCL, "opencl", true},
      {CORVANE_PLUGIN_WINDOWS, PF_GPU_Framework_METAL, "metal", false},
      {CORVANE_PLUGIN_WINDOWS, PF_GPU_Framework_NONE, "opencl", false},
      {CORVANE_PLUGIN_MACOS, PF_GPU_Framework_METAL, "metal", true},
      {CORVANE_PLUGIN_MACOS, PF_GPU_Framework_OPENCL, "opencl", false},
      {CORVANE_PLUGIN_MACOS, PF_GPU_Framework_CUDA, "opencl", false},
  };
  // Each case loads its own plug-in and host, and the device answers as the framework under test.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " framework " + std::to_string(c.framework));
    Plugin plugin(c.path);
    Host host(plugin);
    ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
    GpuDevices gpu(host, corvane::host::openGpuFramework(c.device));
    gpu.answer().framework = c.framework;
    const GpuSetupResult setup = gpu.setup(c.framework);
    EXPECT_EQ(setup.err, PF_Err_NONE);
    EXPECT_EQ(setup.gpu_data != nullptr, c.served);
    // Record and flag both follow whether the plug-in serves the framework, and so does
    // GPU_RENDER_POSSIBLE in pre-render.
    EXPECT_EQ(setup.out_flags2 != 0, c.served);

    corvane::host::PreRenderArgs pre;
    pre.gpu = GpuTarget{c.framework, 0, setup.gpu_data};
    const corvane::host::PreRenderResult frame = host.smartPreRender(pre);
    ASSERT_EQ(frame.err, PF_Err_NONE);
    EXPECT_EQ((frame.output.flags & PF_RenderOutputFlag_GPU_RENDER_POSSIBLE) != 0, c.served);
    if (!c.served) {
      GpuWorld output(gpu, 8, 8);
      GpuWorld input(gpu, 8, 8);
      FrameArgs args;
      args.cmd = PF_Cmd_SMART_RENDER_GPU;
      // An unserved framework given a null record gets the no-backend message, not the
      // damaged-struct error, because the backend lookup comes first.
      args.gpu = GpuTarget{c.framework, 0, nullptr};
      const FrameResult rendered = host.renderFrame(output.get(), input.get(), args);
      EXPECT_EQ(rendered.err, PF_Err_BAD_CALLBACK_PARAM);
      EXPECT_STREQ(rendered.out.return_msg, kNoBackend);
    }
    // Set-down succeeds even for the null record of an unserved framework.
    EXPECT_EQ(gpu.setdown(setup.gpu_data, c.framework).err, PF_Err_NONE);
  }
}

// Two threads send render commands for different frames on the one device at once, many
// times over; each gets its own frame every time.
TEST_F(GpuHostDevice, TwoThreadsThroughThePlugin) {
  const GpuSetupResult setup = gpu->setup();
  ASSERT_NE(setup.gpu_data, nullptr);
  // Forty rounds of two threads rendering different frames on one record, returning the number of
  // wrong frames each thread saw.
  const std::array<int, 2> failures =
      renderTwoFramesConcurrently(host, *gpu, setup.gpu_data, /*rounds=*/40);
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
