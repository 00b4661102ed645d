// Device set-up with a kernel text that builds but has no kernel ae_corvane: this program
// links its own ACVOpenCLKernelSource in place of the generated one.
#include <gtest/gtest.h>

#include "ACVKernelSource.h"
#include "ACVOpenCLBackend.h"
#include "OpenCLTestBench.h"

const char ACVOpenCLKernelSource[] =
    "__kernel void ae_corvane_elsewhere(__global float* output) { output[0] = 1.0f; }\n";

namespace gputest {
namespace {

TEST(OpenCLMissingKernel, GivesTheMappedStatusAndReleasesTheProgram) {
  ClDevice& device = sharedDevice();
  FakeGpuHost host(device);
  // CL_INVALID_KERNEL_NAME
  expectSetupFailsCleanly(device, host, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.acquires.load(), 1);
  EXPECT_EQ(host.releases.load(), 1);
}

}  // namespace
}  // namespace gputest
