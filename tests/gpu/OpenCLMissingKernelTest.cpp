// Device set-up with a kernel text that builds but has no kernel ae_corvane: this program
// links its own ACVOpenCLKernelSource in place of the generated one.
#include <gtest/gtest.h>

#include <memory>

#include "ACVKernelSource.h"
#include "OpenCLBackendCalls.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLFramework.h"

const char ACVOpenCLKernelSource[] =
    "__kernel void ae_corvane_elsewhere(__global float* output) { output[0] = 1.0f; }\n";

namespace gputest {
namespace {

using corvane::host::GpuDevices;
using corvane::host::Host;
using corvane::host::OpenCLFramework;

TEST(OpenCLMissingKernel, GivesTheMappedStatusAndReleasesTheProgram) {
  Host host;
  const Host::Bind bind(host);
  GpuDevices gpu(host, std::make_shared<OpenCLFramework>(sharedDevice()));
  // CL_INVALID_KERNEL_NAME
  expectSetupFailsCleanly(host, *sharedDevice(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.calls().count("GetDeviceInfo"), 1);
  EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), 1);
  EXPECT_EQ(host.releaseCount(kPFGPUDeviceSuite), 1);
}

}  // namespace
}  // namespace gputest
