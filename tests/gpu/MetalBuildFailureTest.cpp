// Device set-up with a kernel text that does not compile: this program links its own
// ACVMetalKernelSource in place of the generated one, and the Metal stand-in's library
// compiler, which has a CPU build of the generated text only, refuses it with an NSError.
#include <gtest/gtest.h>

#include <memory>

#include "ACVKernelSource.h"
#include "ACVMetalBackend.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/Host.h"
#include "corvane/host/MetalFramework.h"
#include "corvane/objc/Control.h"

const char ACVMetalKernelSource[] =
    "#include <metal_stdlib>\n"
    "using namespace metal;\n"
    "kernel void ae_corvane(device float4* output [[buffer(1)]]) {\n"
    "  this is not Metal;\n"
    "}\n";

namespace {

namespace objc = corvane::objc;

// With the host's queue and with a queue of the backend's own: 512, no record, the references
// of the host's device and queue as before, no library, pipeline or queue of the backend left,
// and the last message the library's making.
TEST(MetalBuildFailure, Gives512AndLeavesNothingBehind) {
  corvane::host::Host host;
  const auto framework = std::make_shared<corvane::host::MetalFramework>();
  corvane::host::GpuDevices gpu(host, framework);
  for (const bool hostGivesQueue : {true, false}) {
    SCOPED_TRACE(hostGivesQueue ? "the host's queue" : "a queue of its own");
    gpu.answer().hasQueue = hostGivesQueue;
    const long deviceBefore = objc::retainCount(framework->device());
    const long queueBefore = objc::retainCount(framework->queue());
    const long queuesBefore = objc::liveObjects("MTLCommandQueue");
    const long librariesBefore = objc::liveObjects("MTLLibrary");
    const long pipelinesBefore = objc::liveObjects("MTLComputePipelineState");
    const long errorsBefore = objc::liveObjects("NSError");

    PF_GPUDeviceSetupInput in = {PF_GPU_Framework_METAL, 0};
    PF_GPUDeviceSetupOutput out = {nullptr};
    PF_GPUDeviceSetupExtra extra = {&in, &out};
    objc::clearMessageLog();
    objc::setMessageLogging(true);
    {
      const objc::AutoreleasePool pool;
      EXPECT_EQ(ACVMetalDeviceSetup(host.inData(), nullptr, &extra),
                PF_Err_INTERNAL_STRUCT_DAMAGED);
      // The compiler's error object, handed out without a reference, lives until the pool
      // is drained.
      EXPECT_EQ(objc::liveObjects("NSError"), errorsBefore + 1);
    }
    objc::setMessageLogging(false);
    EXPECT_EQ(out.gpu_data, nullptr);
    EXPECT_EQ(objc::retainCount(framework->device()), deviceBefore);
    EXPECT_EQ(objc::retainCount(framework->queue()), queueBefore);
    EXPECT_EQ(objc::liveObjects("MTLCommandQueue"), queuesBefore);
    EXPECT_EQ(objc::liveObjects("MTLLibrary"), librariesBefore);
    EXPECT_EQ(objc::liveObjects("MTLComputePipelineState"), pipelinesBefore);
    EXPECT_EQ(objc::liveObjects("NSError"), errorsBefore);
    const std::vector<objc::Message> log = objc::messageLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().selector, "newLibraryWithSource:options:error:");
    EXPECT_EQ(log.size(), hostGivesQueue ? 2u : 3u);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

}  // namespace
