// Device set-up with a kernel text that does not build: this program links its own
// ACVOpenCLKernelSource in place of the generated one.
#include <gtest/gtest.h>

#include <memory>

#include "ACVKernelSource.h"
#include "OpenCLBackendCalls.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLFramework.h"

const char ACVOpenCLKernelSource[] =
    "__kernel void ae_corvane(__global const float4* input, __global float4* output) {\n"
    "  this is not OpenCL C;\n"
    "}\n";

namespace gputest {
namespace {

using corvane::host::GpuDevices;
using corvane::host::Host;
using corvane::host::OpenCLFramework;

TEST(OpenCLBuildFailure, Gives512AndLeavesNothingBehind) {
  Host host;
  const Host::Bind bind(host);
  GpuDevices gpu(host, std::make_shared<OpenCLFramework>(sharedDevice()));
  for (int attempt = 0; attempt < 3; ++attempt) {
    expectSetupFailsCleanly(host, *sharedDevice(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  EXPECT_EQ(host.calls().count("GetDeviceInfo"), 3);
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), 3);
  EXPECT_EQ(host.releaseCount(kPFGPUDeviceSuite), 3);
}

}  // namespace
}  // namespace gputest
