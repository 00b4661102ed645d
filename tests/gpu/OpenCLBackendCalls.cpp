/*
 * Helpers that run the OpenCL backend's device set-up and set-down through the host's input data,
 * and check that a failed set-up hands back no record and leaves the device's context and queue
 * reference counts unchanged.
 */
#include "OpenCLBackendCalls.h"

#include <gtest/gtest.h>

#include "ACVOpenCLBackend.h"

namespace gputest {

std::shared_ptr<ClDevice> sharedDevice() {
  // Made on the first call and returned to every later caller, so all tests share one device.
  static const std::shared_ptr<ClDevice> device = std::make_shared<ClDevice>();
  return device;
}

PF_Err setUpDevice(corvane::host::Host& host, void** record) {
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput out = {nullptr};
  PF_GPUDeviceSetupExtra extra = {&in, &out};
  const PF_Err err = ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra);
  *record = out.gpu_data;
  return err;
}

PF_Err setDownDevice(corvane::host::Host& host, void* record) {
  PF_GPUDeviceSetdownInput in = {record, PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetdownExtra extra = {&in};
  return ACVOpenCLDeviceSetdown(host.inData(), nullptr, &extra);
}

void expectSetupFailsCleanly(corvane::host::Host& host, const ClDevice& device, PF_Err expected) {
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  void* record = nullptr;
  EXPECT_EQ(setUpDevice(host, &record), expected);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

}  // namespace gputest
