// Device set-up with a kernel text that does not build: this program links its own
// ACVOpenCLKernelSource in place of the generated one.
#include <gtest/gtest.h>

#include "ACVKernelSource.h"
#include "ACVOpenCLBackend.h"
#include "OpenCLTestBench.h"

const char ACVOpenCLKernelSource[] =
    "__kernel void ae_corvane(__global const float4* input, __global float4* output) {\n"
    "  this is not OpenCL C;\n"
    "}\n";

namespace gputest {
namespace {

TEST(OpenCLBuildFailure, Gives512AndLeavesNothingBehind) {
  ClDevice& device = sharedDevice();
  FakeGpuHost host(device);
  for (int attempt = 0; attempt < 3; ++attempt) {
    expectSetupFailsCleanly(device, host, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  EXPECT_EQ(host.acquires.load(), 3);
  EXPECT_EQ(host.releases.load(), 3);
}

}  // namespace
}  // namespace gputest
