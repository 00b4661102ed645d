// The kernel step of a render failing: an argument that cannot be set, a range that cannot
// be enqueued, a wait that fails and the device's lock that cannot be taken. Each ends the
// render with the mapped status and releases the frame's parameter buffer, which holds a
// reference to the context while it lives.
//
// A real clFinish on a working queue does not fail, so this program puts its own clFinish in
// front of the OpenCL library's: it waits as the library does and then answers a status the
// test chooses.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ACVOpenCLBackend.h"
#include "ACVOpenCLDeviceData.h"
#include "OpenCLBackendCalls.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLFramework.h"

namespace {
std::atomic<cl_int> gFinishAnswer{CL_SUCCESS};
}  // namespace

extern "C" CL_API_ENTRY cl_int CL_API_CALL clFinish(cl_command_queue queue) {
  using Finish = cl_int(CL_API_CALL*)(cl_command_queue);
  static const auto library = reinterpret_cast<Finish>(dlsym(RTLD_NEXT, "clFinish"));
  const cl_int status = library(queue);
  const cl_int answer = gFinishAnswer.load();
  return answer != CL_SUCCESS ? answer : status;
}

namespace gputest {
namespace {

// Kernels whose arguments cannot all be set: one without any, one without the third.
constexpr char kArgumentProbes[] =
    "__kernel void no_arguments(void) {}\n"
    "__kernel void two_arguments(__global float* a, __global float* b) { a[0] = b[0]; }\n";

using corvane::host::GpuDevices;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::OpenCLFramework;
using corvane::host::PixelValue;

class KernelStep : public ::testing::Test {
 protected:
  KernelStep()
      : shared(sharedDevice()),
        device(*shared),
        bind(host),
        gpu(host, std::make_shared<OpenCLFramework>(shared)),
        output(gpu, 9, 4, GpuWorld::Options{0, 0, 1}),
        input(gpu, 9, 4) {
    input.upload(std::vector<PixelValue>(9 * 4, PixelValue{1.0f, 7.0f, -3.0f, 0.25f}));
  }
  ~KernelStep() override { gFinishAnswer = CL_SUCCESS; }

  void SetUp() override { ASSERT_EQ(setUpDevice(host, &gpuData), PF_Err_NONE); }
  void TearDown() override { EXPECT_EQ(setDownDevice(host, gpuData), PF_Err_NONE); }

  const ACVOpenCLDeviceData& record() const {
    return *static_cast<const ACVOpenCLDeviceData*>(gpuData);
  }

  // Renders with `data` and checks that everything the render made is gone again.
  PF_Err render(const ACVOpenCLDeviceData& data) {
    const cl_uint contextBefore = device.contextReferenceCount();
    PF_SmartRenderInput in = {};
    in.gpu_data = &data;
    in.what_gpu = PF_GPU_Framework_OPENCL;
    PF_SmartRenderExtra extra = {&in, nullptr};
    ACVRenderInfo info;
    info.layerWidth = 9;
    info.layerHeight = 4;
    const PF_Err err =
        ACVOpenCLRender(host.inData(), nullptr, &extra, output.get(), input.get(), info);
    EXPECT_EQ(device.contextReferenceCount(), contextBefore);  // the parameter buffer is released
    EXPECT_EQ(host.acquireCount(kPFGPUDeviceSuite), host.releaseCount(kPFGPUDeviceSuite));
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    return err;
  }

  bool outputUntouched() const {
    const std::vector<std::uint32_t> words = output.words();
    return words == std::vector<std::uint32_t>(words.size(), GpuWorld::kGuardWord);
  }

  std::shared_ptr<ClDevice> shared;
  ClDevice& device;
  Host host;
  Host::Bind bind;
  GpuDevices gpu;
  GpuWorld output;
  GpuWorld input;
  void* gpuData = nullptr;  // the record set-up handed back
};

TEST_F(KernelStep, AnArgumentThatCannotBeSetEndsTheStep) {
  ASSERT_NE(gpuData, nullptr);
  const char* sources[] = {kArgumentProbes};
  cl_int status = CL_SUCCESS;
  cl_program program = clCreateProgramWithSource(device.context(), 1, sources, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const cl_device_id id = device.device();
  ASSERT_EQ(clBuildProgram(program, 1, &id, "", nullptr, nullptr), CL_SUCCESS);
  for (const char* name : {"no_arguments", "two_arguments"}) {
    SCOPED_TRACE(name);
    ACVOpenCLDeviceData probe;
    probe.context = record().context;
    probe.queue = record().queue;
    probe.kernel = clCreateKernel(program, name, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // CL_INVALID_ARG_INDEX, for the first or the third argument.
    EXPECT_EQ(render(probe), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_TRUE(outputUntouched());
    clReleaseKernel(probe.kernel);
  }
  clReleaseProgram(program);
}

TEST_F(KernelStep, ARangeThatCannotBeEnqueuedEndsTheStep) {
  ASSERT_NE(gpuData, nullptr);
  // A queue of another context than the kernel's: CL_INVALID_CONTEXT.
  cl_int status = CL_SUCCESS;
  const cl_device_id id = device.device();
  cl_context other = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_command_queue otherQueue = clCreateCommandQueue(other, id, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ACVOpenCLDeviceData probe;
  probe.context = record().context;
  probe.queue = otherQueue;
  probe.kernel = record().kernel;
  EXPECT_EQ(render(probe), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(outputUntouched());
  clReleaseCommandQueue(otherQueue);
  clReleaseContext(other);
}

TEST_F(KernelStep, AFailedWaitGivesItsMappedStatus) {
  ASSERT_NE(gpuData, nullptr);
  const std::pair<cl_int, PF_Err> cases[] = {
      {CL_OUT_OF_RESOURCES, PF_Err_OUT_OF_MEMORY},
      {CL_INVALID_OPERATION, PF_Err_BAD_CALLBACK_PARAM},
      {CL_INVALID_COMMAND_QUEUE, PF_Err_INTERNAL_STRUCT_DAMAGED}};
  for (const auto& [answer, expected] : cases) {
    SCOPED_TRACE(answer);
    gFinishAnswer = answer;
    EXPECT_EQ(render(record()), expected);
  }
  gFinishAnswer = CL_SUCCESS;
  EXPECT_EQ(render(record()), PF_Err_NONE);
  EXPECT_FALSE(outputUntouched());
}

TEST_F(KernelStep, ALockThatCannotBeTakenGives512) {
  ASSERT_NE(gpuData, nullptr);
  // The device's lock made error-checking and held by this thread: taking it again fails
  // with EDEADLK, which std::mutex reports as std::system_error.
  pthread_mutex_t* lock = record().kernelStep.native_handle();
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
  ASSERT_EQ(pthread_mutex_init(lock, &attributes), 0);
  pthread_mutexattr_destroy(&attributes);
  ASSERT_EQ(pthread_mutex_lock(lock), 0);
  EXPECT_EQ(render(record()), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(outputUntouched());
  ASSERT_EQ(pthread_mutex_unlock(lock), 0);
  EXPECT_EQ(render(record()), PF_Err_NONE);
}

}  // namespace
}  // namespace gputest
