// Device set-up with a kernel text that builds but has no kernel ae_corvane: this program
// links its own ACVOpenCLKernelSource in place of the generated one.
#include <gtest/gtest.h>

#include "OpenCLTestBench.h"
#include "kernels/ACVKernelSource.h"
#include "opencl/ACVOpenCLBackend.h"

const char ACVOpenCLKernelSource[] =
    "__kernel void ae_corvane_elsewhere(__global float* output) { output[0] = 1.0f; }\n";

namespace gputest {
namespace {

TEST(OpenCLMissingKernel, GivesTheMappedStatusAndReleasesTheProgram) {
  ClDevice& device = sharedDevice();
  FakeGpuHost host(device);
  const cl_uint contextBefore = device.contextRefs();
  const cl_uint queueBefore = device.queueRefs();
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput out = {nullptr};
  PF_GPUDeviceSetupExtra extra = {&in, &out};
  // CL_INVALID_KERNEL_NAME
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(out.gpu_data, nullptr);
  // The built program held a reference to the context while it lived; it is gone again.
  EXPECT_EQ(device.contextRefs(), contextBefore);
  EXPECT_EQ(device.queueRefs(), queueBefore);
  EXPECT_EQ(host.acquires.load(), 1);
  EXPECT_EQ(host.releases.load(), 1);
}

}  // namespace
}  // namespace gputest
