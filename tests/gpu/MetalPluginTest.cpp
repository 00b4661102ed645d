// The simulated host's Metal framework driven through the loaded macOS plug-in: device set-up
// and set-down with the references they take and give back, a frame that the render command
// leaves to the queue, two threads rendering on one device, and every message the plug-in
// sends, told from the host's by where it was sent from, one of the sixteen of its backend.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ACVKernelParams.h"
#include "ACVMetalDeviceData.h"
#include "ConcurrentFrames.h"
#include "KernelReference.h"
#include "MetalMessages.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/MetalFramework.h"
#include "corvane/host/Plugin.h"
#include "corvane/metal/Control.h"
#include "corvane/objc/Control.h"

namespace gputest {
namespace {

namespace metal = corvane::metal;
namespace objc = corvane::objc;
using corvane::host::FrameArgs;
using corvane::host::FrameResult;
using corvane::host::GpuDevices;
using corvane::host::GpuSetupResult;
using corvane::host::GpuTarget;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::MetalFramework;
using corvane::host::PixelValue;
using corvane::host::Plugin;

float inputAlpha(int x, int y) { return static_cast<float>((x + 2 * y) % 5) / 4.0f; }

class MetalPlugin : public ::testing::Test {
 protected:
  MetalPlugin() : plugin(CORVANE_PLUGIN_MACOS), host(plugin) {}
  void SetUp() override {
    metal::resetControls();
    metal::setDispatchRecording(true);
    metal::clearDispatchRecords();
    ASSERT_EQ(host.globalSetup().err, PF_Err_NONE);
    ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
    host.setLayerSize(36, 24);
    framework = std::make_shared<MetalFramework>();
    gpu = std::make_unique<GpuDevices>(host, framework);
    objc::clearMessageLog();
    objc::setMessageLogging(true);
  }
  // Every message sent from the plug-in's code during the test is one of the sixteen.
  void TearDown() override {
    objc::setMessageLogging(false);
    metal::resetControls();
    metal::setDispatchRecording(false);
    const void* pluginCode = reinterpret_cast<const void*>(plugin.entry());
    int fromPlugin = 0;
    for (const objc::Message& m : objc::messageLog()) {
      if (objc::sameImage(m.returnAddress, pluginCode)) {
        ++fromPlugin;
        EXPECT_EQ(metalBackendMessages().count({m.receiverClass, m.selector}), 1u)
            << "the plug-in sent " << m.receiverClass << " " << m.selector;
      }
    }
    EXPECT_GT(fromPlugin, 0);
    gpu.reset();
  }

  std::unique_ptr<GpuWorld> inputWorld(A_long width, A_long height) {
    auto world = std::make_unique<GpuWorld>(*gpu, width, height);
    std::vector<PixelValue> pixels;
    for (A_long y = 0; y < height; ++y) {
      for (A_long x = 0; x < width; ++x) {
        pixels.push_back(PixelValue{inputAlpha(x, y), 0.0f, 0.0f, 0.0f});
      }
    }
    world->upload(pixels);
    return world;
  }

  FrameResult renderOn(void* gpuData, GpuWorld& output, GpuWorld& input, A_long time = 0) {
    FrameArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.gpu = GpuTarget{PF_GPU_Framework_METAL, 0, gpuData};
    args.time = time;
    return host.renderFrame(output.get(), input.get(), args);
  }

  Plugin plugin;
  Host host;
  std::shared_ptr<MetalFramework> framework;
  std::unique_ptr<GpuDevices> gpu;
};

TEST_F(MetalPlugin, SetupDeclaresTheFlagAndHoldsOneReferenceEach) {
  const long deviceBefore = objc::retainCount(framework->device());
  const long queueBefore = objc::retainCount(framework->queue());
  const long pipelinesBefore = objc::liveObjects("MTLComputePipelineState");
  const GpuSetupResult setup = gpu->setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  EXPECT_EQ(setup.out_flags2, PF_OutFlag2_SUPPORTS_GPU_RENDER_F32);
  const auto* record = static_cast<const ACVMetalDeviceData*>(setup.gpu_data);
  EXPECT_EQ(record->device, framework->device());
  EXPECT_EQ(record->queue, framework->queue());
  EXPECT_EQ(objc::retainCount(framework->device()), deviceBefore + 1);
  EXPECT_EQ(objc::retainCount(framework->queue()), queueBefore + 1);
  EXPECT_EQ(objc::liveObjects("MTLComputePipelineState"), pipelinesBefore + 1);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();

  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
  EXPECT_EQ(objc::retainCount(framework->device()), deviceBefore);
  EXPECT_EQ(objc::retainCount(framework->queue()), queueBefore);
  EXPECT_EQ(objc::liveObjects("MTLComputePipelineState"), pipelinesBefore);
}

// A host without a command queue for the device: the backend makes its own, whose only
// reference the record holds until set-down; the host still gets its frames.
TEST_F(MetalPlugin, AHostWithoutAQueue) {
  gpu.reset();
  framework = std::make_shared<MetalFramework>(MetalFramework::Options{false});
  gpu = std::make_unique<GpuDevices>(host, framework);
  EXPECT_EQ(framework->deviceObjects().command_queuePV, nullptr);
  const long queuesBefore = objc::liveObjects("MTLCommandQueue");
  const GpuSetupResult setup = gpu->setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  const auto* record = static_cast<const ACVMetalDeviceData*>(setup.gpu_data);
  ASSERT_NE(record->queue, nullptr);
  EXPECT_EQ(objc::retainCount(record->queue), 1);
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), queuesBefore + 1);

  GpuWorld output(*gpu, 36, 24);
  const std::unique_ptr<GpuWorld> input = inputWorld(36, 24);
  metal::holdQueues(true);
  ASSERT_EQ(renderOn(setup.gpu_data, output, *input).err, PF_Err_NONE);
  metal::holdQueues(false);
  const std::vector<PixelValue> pixels = output.download();  // waits for the backend's queue
  ASSERT_EQ(metal::dispatchRecords().size(), 1u);
  EXPECT_EQ(metal::dispatchRecords()[0].queue, record->queue);
  int unwritten = 0;
  for (const PixelValue& p : pixels) {
    unwritten += std::memcmp(&p.red, &GpuWorld::kGuardWord, sizeof(float)) == 0 ? 1 : 0;
  }
  EXPECT_EQ(unwritten, 0);

  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
  EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), queuesBefore);
}

// The render command returns with the frame committed but not run (the queue is held until
// the command has returned); the output is the frame once the host has waited for the queue.
TEST_F(MetalPlugin, TheRenderCommandReturnsBeforeTheFrameRuns) {
  const GpuSetupResult setup = gpu->setup();
  ASSERT_NE(setup.gpu_data, nullptr);
  GpuWorld output(*gpu, 36, 24, GpuWorld::Options{0, 0, 2});
  const std::unique_ptr<GpuWorld> input = inputWorld(36, 24);
  const long commandBuffersBefore = objc::liveObjects("MTLCommandBuffer");

  metal::holdQueues(true);
  const FrameResult frame = renderOn(setup.gpu_data, output, *input);
  EXPECT_EQ(frame.err, PF_Err_NONE);
  EXPECT_TRUE(metal::dispatchRecords().empty());
  EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), commandBuffersBefore + 1);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
  metal::holdQueues(false);

  const std::vector<PixelValue> pixels = output.download();
  ASSERT_EQ(metal::dispatchRecords().size(), 1u);
  ACVKernelParams params = {};
  std::memcpy(&params, metal::dispatchRecords()[0].bindings.at(2).bytes.data(), sizeof(params));
  const KernelReference reference(params, inputAlpha);
  int mismatches = 0;
  for (A_long y = 0; y < 24; ++y) {
    for (A_long x = 0; x < 36; ++x) {
      const PixelValue& p = pixels[static_cast<size_t>(y * 36 + x)];
      mismatches += matchesOutcome(reference.at(static_cast<unsigned>(x), static_cast<unsigned>(y)),
                                   PixelBGRA{p.blue, p.green, p.red, p.alpha}, 2e-5f)
                        ? 0
                        : 1;
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(output.guardsIntact());
  EXPECT_EQ(objc::liveObjects("MTLCommandBuffer"), commandBuffersBefore);
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
}

// Two threads send render commands for different frames on the one device at once, many times
// over; each gets its own frame every time.
TEST_F(MetalPlugin, TwoThreadsOnOneDevice) {
  const GpuSetupResult setup = gpu->setup();
  ASSERT_NE(setup.gpu_data, nullptr);
  constexpr int kRounds = 30;
  const std::array<int, 2> failures =
      renderTwoFramesConcurrently(host, *gpu, setup.gpu_data, kRounds);
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  EXPECT_EQ(metal::dispatchRecords().size(), static_cast<size_t>(2 + 2 * kRounds));
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  EXPECT_EQ(gpu->setdown(setup.gpu_data).err, PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
