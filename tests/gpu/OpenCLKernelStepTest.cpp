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
#include <vector>

#include "ACVOpenCLBackend.h"
#include "ACVOpenCLDeviceData.h"
#include "OpenCLTestBench.h"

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

class KernelStep : public ::testing::Test {
 protected:
  KernelStep()
      : device(sharedDevice()),
        host(device),
        setUp(host),
        output(device, 9, 4, 10),
        input(device, 9, 4, 9) {
    host.addWorld(output);
    host.addWorld(input);
    input.fillAlpha([](int, int) { return 1.0f; });
  }
  ~KernelStep() override { gFinishAnswer = CL_SUCCESS; }

  const ACVOpenCLDeviceData& record() const {
    return *static_cast<const ACVOpenCLDeviceData*>(setUp.get());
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
        ACVOpenCLRender(host.inData(), nullptr, &extra, output.world(), input.world(), info);
    EXPECT_EQ(device.contextReferenceCount(), contextBefore);  // the parameter buffer is released
    EXPECT_EQ(host.acquires.load(), host.releases.load());
    return err;
  }

  bool outputUntouched() const {
    const std::vector<uint32_t> words = output.readWords();
    return words == std::vector<uint32_t>(words.size(), BufferWorld::kGuardBits);
  }

  ClDevice& device;
  FakeGpuHost host;
  DeviceRecord setUp;
  BufferWorld output;
  BufferWorld input;
};

TEST_F(KernelStep, AnArgumentThatCannotBeSetEndsTheStep) {
  ASSERT_NE(setUp.get(), nullptr);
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
  ASSERT_NE(setUp.get(), nullptr);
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
  ASSERT_NE(setUp.get(), nullptr);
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
  ASSERT_NE(setUp.get(), nullptr);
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
