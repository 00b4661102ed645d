// The OpenCL backend on the machine's OpenCL device, with a hand-made GPU device suite:
// status mapping, the OpenCL calls it makes, device records and their references, every
// failure outcome, frames checked pixel by pixel against the kernel's steps, and two threads
// sharing one device record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ACVOpenCLBackend.h"
#include "ACVOpenCLDeviceData.h"
#include "KernelReference.h"
#include "OpenCLTestBench.h"

// Device set-up allocates its record with the non-throwing new; this program can make that
// one allocation fail.
namespace {
std::atomic<bool> gFailRecordAllocation{false};
}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailRecordAllocation.load() && size == sizeof(ACVOpenCLDeviceData)) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace gputest {
namespace {

constexpr float kTolerance = 2e-5f;

// ---- status mapping and calls -------------------------------------------------------------

TEST(OpenCLStatus, MapsToHostErrors) {
  const std::array<std::pair<cl_int, PF_Err>, 12> table = {{
      {CL_SUCCESS, 0},
      {CL_MEM_OBJECT_ALLOCATION_FAILURE, 4},
      {CL_OUT_OF_RESOURCES, 4},
      {CL_OUT_OF_HOST_MEMORY, 4},
      {CL_INVALID_VALUE, 516},
      {CL_INVALID_OPERATION, 516},
      {CL_BUILD_PROGRAM_FAILURE, 512},
      {CL_DEVICE_NOT_FOUND, 512},
      {CL_INVALID_KERNEL_NAME, 512},
      {CL_INVALID_GLOBAL_WORK_SIZE, 512},
      {1, 512},
      {-9999, 512},
  }};
  for (const auto& [status, error] : table) {
    EXPECT_EQ(ACVOpenCLStatusToError(status), error) << "status " << status;
  }
}

// The backend's object file imports exactly the 14 OpenCL functions it is allowed.
TEST(OpenCLCalls, ExactlyTheFourteenFunctions) {
  const std::string command =
      std::string("nm -u --format=just-symbols \"") + CORVANE_GPU_OPENCL_ARCHIVE + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> used;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string symbol(line);
    symbol.erase(symbol.find_last_not_of("\r\n") + 1);
    if (symbol.rfind("cl", 0) == 0) {
      used.insert(symbol);
    }
  }
  ASSERT_EQ(pclose(pipe), 0);
  const std::set<std::string> allowed = {"clCreateProgramWithSource",
                                         "clBuildProgram",
                                         "clCreateKernel",
                                         "clRetainContext",
                                         "clRetainCommandQueue",
                                         "clReleaseProgram",
                                         "clReleaseKernel",
                                         "clReleaseCommandQueue",
                                         "clReleaseContext",
                                         "clCreateBuffer",
                                         "clSetKernelArg",
                                         "clEnqueueNDRangeKernel",
                                         "clFinish",
                                         "clReleaseMemObject"};
  EXPECT_EQ(used, allowed);
}

// ---- device set-up and set-down -------------------------------------------------------------

class OpenCLDevice : public ::testing::Test {
 protected:
  OpenCLDevice() : device(sharedDevice()), host(device) {}

  PF_Err setup(PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL, A_u_long index = 0) {
    setupIn = {what_gpu, index};
    setupOut.gpu_data = nullptr;
    PF_GPUDeviceSetupExtra extra = {&setupIn, &setupOut};
    return ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra);
  }

  PF_Err setdown(void* record) {
    PF_GPUDeviceSetdownInput in = {record, PF_GPU_Framework_OPENCL, 0};
    PF_GPUDeviceSetdownExtra extra = {&in};
    return ACVOpenCLDeviceSetdown(host.inData(), nullptr, &extra);
  }

  ClDevice& device;
  FakeGpuHost host;
  PF_GPUDeviceSetupInput setupIn = {};
  PF_GPUDeviceSetupOutput setupOut = {};
};

TEST_F(OpenCLDevice, SetupTakesOneReferenceAndSetdownGivesItBack) {
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();

  ASSERT_EQ(setup(PF_GPU_Framework_OPENCL, 5), PF_Err_NONE);
  auto* record = static_cast<ACVOpenCLDeviceData*>(setupOut.gpu_data);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(host.lastDeviceIndex, 5u);
  EXPECT_EQ(record->context, device.context());
  EXPECT_EQ(record->queue, device.queue());
  EXPECT_NE(record->program, nullptr);
  EXPECT_NE(record->kernel, nullptr);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore + 1);
  // The program is built in the host's context (whose count its objects may raise too; the
  // record's own reference is counted in the next test).
  cl_context programContext = nullptr;
  ASSERT_EQ(clGetProgramInfo(record->program, CL_PROGRAM_CONTEXT, sizeof(programContext),
                             &programContext, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(programContext, device.context());
  EXPECT_GT(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(host.acquires.load(), 1);
  EXPECT_EQ(host.releases.load(), 1);

  EXPECT_EQ(setdown(record), PF_Err_NONE);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

TEST_F(OpenCLDevice, SetupRetainsExactlyOnceBeyondItsOwnObjects) {
  // A second record adds exactly as many context references as the first: one for the
  // record plus what its program and kernel hold.
  const cl_uint before = device.contextReferenceCount();
  ASSERT_EQ(setup(), PF_Err_NONE);
  void* first = setupOut.gpu_data;
  const cl_uint perRecord = device.contextReferenceCount() - before;
  ASSERT_EQ(setup(), PF_Err_NONE);
  void* second = setupOut.gpu_data;
  EXPECT_NE(first, second);
  EXPECT_EQ(device.contextReferenceCount() - before, 2 * perRecord);

  // The record's own reference: releasing the program and kernel by hand leaves one.
  auto* record = static_cast<ACVOpenCLDeviceData*>(second);
  clReleaseKernel(record->kernel);
  clReleaseProgram(record->program);
  record->kernel = nullptr;
  record->program = nullptr;
  EXPECT_EQ(device.contextReferenceCount() - before, perRecord + 1);
  EXPECT_EQ(setdown(second), PF_Err_NONE);  // skips the null handles
  EXPECT_EQ(device.contextReferenceCount() - before, perRecord);
  EXPECT_EQ(setdown(first), PF_Err_NONE);
  EXPECT_EQ(device.contextReferenceCount(), before);
}

struct UnusableDevice {
  const char* name;
  void (*change)(PF_GPUDeviceInfo&);
};
void PrintTo(const UnusableDevice& c, std::ostream* os) { *os << c.name; }

class OpenCLDeviceUnusable : public OpenCLDevice,
                             public ::testing::WithParamInterface<UnusableDevice> {};

TEST_P(OpenCLDeviceUnusable, GivesZeroWithoutRecord) {
  GetParam().change(host.info);
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  setupOut.gpu_data = &host;
  EXPECT_EQ(setup(), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  EXPECT_EQ(host.deviceInfoCalls.load(), 1);
  EXPECT_EQ(host.acquires.load(), host.releases.load());
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCLDeviceUnusable,
    ::testing::Values(
        UnusableDevice{"NotCompatible", [](PF_GPUDeviceInfo& i) { i.compatibleB = 0; }},
        UnusableDevice{"Metal", [](PF_GPUDeviceInfo& i) { i.device_framework = 2; }},
        UnusableDevice{"Cuda", [](PF_GPUDeviceInfo& i) { i.device_framework = 3; }},
        UnusableDevice{"NoDevice", [](PF_GPUDeviceInfo& i) { i.devicePV = nullptr; }},
        UnusableDevice{"NoContext", [](PF_GPUDeviceInfo& i) { i.contextPV = nullptr; }},
        UnusableDevice{"NoQueue", [](PF_GPUDeviceInfo& i) { i.command_queuePV = nullptr; }}),
    [](const ::testing::TestParamInfo<UnusableDevice>& param) { return param.param.name; });

TEST_F(OpenCLDevice, OtherFrameworkIsNotAskedAbout) {
  for (const PF_GPU_Framework framework : {0, 2, 3}) {
    setupOut.gpu_data = &host;
    setupIn = {framework, 0};
    PF_GPUDeviceSetupExtra extra = {&setupIn, &setupOut};
    EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra), PF_Err_NONE);
    EXPECT_EQ(setupOut.gpu_data, nullptr);
  }
  EXPECT_EQ(host.acquires.load(), 0);
  EXPECT_EQ(host.deviceInfoCalls.load(), 0);
}

TEST_F(OpenCLDevice, SetupFailures) {
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput out = {&host};
  PF_GPUDeviceSetupExtra noInput = {nullptr, &out};
  PF_GPUDeviceSetupExtra noOutput = {&in, nullptr};
  PF_GPUDeviceSetupExtra complete = {&in, &out};
  EXPECT_EQ(ACVOpenCLDeviceSetup(nullptr, nullptr, &complete), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, nullptr), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &noInput), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &noOutput), 516);
  EXPECT_EQ(out.gpu_data, &host);  // untouched
  EXPECT_EQ(host.acquires.load(), 0);

  // An error leaves gpu_data as the caller set it.
  host.suiteMissing = true;
  out.gpu_data = nullptr;
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &complete), A_Err_MISSING_SUITE);
  EXPECT_EQ(out.gpu_data, nullptr);
  host.suiteMissing = false;

  host.deviceInfoError = 1234;
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &complete), 1234);
  EXPECT_EQ(out.gpu_data, nullptr);
  EXPECT_EQ(host.acquires.load(), 1);
  EXPECT_EQ(host.releases.load(), 1);
}

TEST_F(OpenCLDevice, RecordAllocationFailureGives4AndReleasesTheProgram) {
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  gFailRecordAllocation = true;
  const PF_Err err = setup();
  gFailRecordAllocation = false;
  EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);  // program and kernel are gone again
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
  EXPECT_EQ(host.acquires.load(), host.releases.load());
}

TEST_F(OpenCLDevice, SetdownArguments) {
  EXPECT_EQ(ACVOpenCLDeviceSetdown(nullptr, nullptr, nullptr), 516);
  PF_GPUDeviceSetdownExtra noInput = {nullptr};
  EXPECT_EQ(ACVOpenCLDeviceSetdown(nullptr, nullptr, &noInput), 516);
  EXPECT_EQ(setdown(nullptr), PF_Err_NONE);
}

// ---- frames ------------------------------------------------------------------------------------

ACVRenderInfo frameInfo(int variant) {
  ACVRenderInfo info;
  info.layerWidth = 48 + 5 * variant;
  info.layerHeight = 36 + 3 * variant;
  info.downsampleX = variant % 2 == 0 ? 1.0f : 0.5f;
  info.downsampleY = variant % 3 == 0 ? 1.0f : 0.25f;
  info.settings.blendRadius = 0.05f + 0.07f * static_cast<float>(variant % 4);
  info.settings.gamma = 0.5f + static_cast<float>(variant % 5);
  for (int i = 0; i < 8; ++i) {
    const auto k = static_cast<size_t>(i);
    const float t = static_cast<float>(i * 7 + variant * 3);
    info.points[k] = {0.5f + 0.45f * std::sin(t), 0.5f + 0.45f * std::cos(1.3f * t)};
    info.settings.colors[k] = {std::fmod(0.13f * t, 1.0f), std::fmod(0.29f * t + 0.4f, 1.0f),
                               std::fmod(0.07f * t + 0.2f, 1.0f),
                               i == variant % 8 ? 0.0f : 1.0f - 0.1f * static_cast<float>(i)};
  }
  return info;
}

float holeyAlpha(int x, int y) {
  const int k = (x * 7 + y * 13) % 11;
  if (k == 0) {
    return 0.0f;
  }
  if (k == 1) {
    return 1.75f;
  }
  if (k == 2) {
    return -0.5f;
  }
  return static_cast<float>(k) / 11.0f;
}

class OpenCLRender : public OpenCLDevice {
 protected:
  void SetUp() override {
    ASSERT_EQ(setup(), PF_Err_NONE);
    record = setupOut.gpu_data;
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override { EXPECT_EQ(setdown(record), PF_Err_NONE); }

  PF_Err render(BufferWorld& output, BufferWorld& input, const ACVRenderInfo& info,
                const void* gpuData, PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL) {
    PF_SmartRenderInput in = {};
    in.gpu_data = gpuData;
    in.what_gpu = what_gpu;
    PF_SmartRenderExtra extra = {&in, nullptr};
    return ACVOpenCLRender(host.inData(), nullptr, &extra, output.world(), input.world(), info);
  }

  // Renders and checks every pixel against the kernel's steps, and the padding.
  void renderAndCheck(BufferWorld& output, BufferWorld& input, const ACVRenderInfo& info) {
    host.addWorld(output);
    host.addWorld(input);
    input.fillAlpha(holeyAlpha);
    ASSERT_EQ(render(output, input, info, record), PF_Err_NONE);
    const ACVKernelParams params = ACVMakeKernelParams(output.world(), input.world(), info);
    const std::vector<uint32_t> words = output.readWords();
    EXPECT_TRUE(output.paddingIntact(words));
    const KernelReference reference(params, holeyAlpha);
    int mismatches = 0;
    for (A_long y = 0; y < output.height(); ++y) {
      for (A_long x = 0; x < output.width(); ++x) {
        const KernelPixel expected =
            reference.at(static_cast<unsigned>(x), static_cast<unsigned>(y));
        const PixelBGRA got = output.pixel(words, x, y);
        if (!matchesOutcome(expected, got, kTolerance) && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << got.alpha << " " << got.red
                        << " " << got.green << " " << got.blue << ", expected "
                        << expected.outcomes[0].alpha << " " << expected.outcomes[0].red << " "
                        << expected.outcomes[0].green << " " << expected.outcomes[0].blue;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }

  void* record = nullptr;
};

struct FrameShape {
  A_long width, height, rowPixels, originX, originY;
  A_long inputWidth, inputHeight, inputRowPixels, inputOriginX, inputOriginY;
  int variant;
};
void PrintTo(const FrameShape& s, std::ostream* os) {
  *os << s.width << "x" << s.height << " pitch " << s.rowPixels << " at (" << s.originX << ", "
      << s.originY << "), input " << s.inputWidth << "x" << s.inputHeight << " at ("
      << s.inputOriginX << ", " << s.inputOriginY << ")";
}

class OpenCLFrames : public OpenCLRender, public ::testing::WithParamInterface<FrameShape> {};

// Sizes that are no multiple of any work-group size; padded rows whose guard words must
// survive; input worlds smaller than, offset from or larger than the output.
TEST_P(OpenCLFrames, EveryPixelFollowsTheKernelAndThePaddingIsUntouched) {
  const FrameShape s = GetParam();
  BufferWorld output(device, s.width, s.height, s.rowPixels, s.originX, s.originY);
  BufferWorld input(device, s.inputWidth, s.inputHeight, s.inputRowPixels, s.inputOriginX,
                    s.inputOriginY);
  renderAndCheck(output, input, frameInfo(s.variant));
}

INSTANTIATE_TEST_SUITE_P(Shapes, OpenCLFrames,
                         ::testing::Values(FrameShape{1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0},
                                           FrameShape{7, 3, 9, 0, 0, 7, 3, 7, 0, 0, 1},
                                           FrameShape{33, 17, 40, 0, 0, 33, 17, 33, 0, 0, 2},
                                           FrameShape{61, 45, 64, -13, -7, 40, 30, 41, -20, -2, 3},
                                           FrameShape{29, 31, 29, 5, 9, 50, 50, 53, 0, 0, 4},
                                           FrameShape{47, 13, 47, -40, 3, 8, 8, 8, -45, 0, 5},
                                           FrameShape{65, 9, 70, 0, 0, 65, 9, 65, 3, 2, 6}));

// An empty output is enqueued like any other: the result is what the implementation says to
// an empty range, and nothing is written.
TEST_F(OpenCLRender, EmptyOutputIsNoShortcut) {
  BufferWorld output(device, 0, 3, 4);
  BufferWorld input(device, 4, 3, 4);
  host.addWorld(output);
  host.addWorld(input);
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  cl_mem in = input.memory();
  cl_mem out = output.memory();
  ASSERT_EQ(clSetKernelArg(full->kernel, 0, sizeof(cl_mem), &in), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(full->kernel, 1, sizeof(cl_mem), &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(full->kernel, 2, sizeof(cl_mem), &in), CL_SUCCESS);
  const size_t empty[2] = {0, 3};
  const cl_int implementation = clEnqueueNDRangeKernel(full->queue, full->kernel, 2, nullptr, empty,
                                                       nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(clFinish(full->queue), CL_SUCCESS);

  EXPECT_EQ(render(output, input, frameInfo(0), record), ACVOpenCLStatusToError(implementation));
  const std::vector<uint32_t> words = output.readWords();
  EXPECT_EQ(words, std::vector<uint32_t>(words.size(), BufferWorld::kGuardBits));
  EXPECT_EQ(host.worldDataCalls.load(), 2);  // both worlds were asked for: no early return
}

TEST_F(OpenCLRender, NullProgramIsNotNeededToRender) {
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  auto* partial = new ACVOpenCLDeviceData;
  partial->context = full->context;
  partial->queue = full->queue;
  partial->kernel = full->kernel;
  clRetainContext(partial->context);
  clRetainCommandQueue(partial->queue);
  clRetainKernel(partial->kernel);
  BufferWorld output(device, 9, 5, 9);
  BufferWorld input(device, 9, 5, 9);
  host.addWorld(output);
  host.addWorld(input);
  EXPECT_EQ(render(output, input, frameInfo(0), partial), PF_Err_NONE);
  EXPECT_NE(output.readWords()[3], BufferWorld::kGuardBits);  // pixel (0, 0) was written
  EXPECT_EQ(setdown(partial), PF_Err_NONE);
}

struct RenderFailure {
  const char* name;
  PF_Err expected;
  // Changes the bench or the record before the render; returns the gpu_data to pass.
  void* (*arrange)(FakeGpuHost&, BufferWorld& output, BufferWorld& input, void* record,
                   ACVOpenCLDeviceData& broken);
};
void PrintTo(const RenderFailure& c, std::ostream* os) { *os << c.name; }

class OpenCLRenderFailure : public OpenCLRender,
                            public ::testing::WithParamInterface<RenderFailure> {};

TEST_P(OpenCLRenderFailure, GivesTheErrorAndLeavesTheOutputUntouched) {
  BufferWorld output(device, 11, 6, 12);
  BufferWorld input(device, 11, 6, 11);
  host.addWorld(output);
  host.addWorld(input);
  const std::vector<uint32_t> before = output.readWords();
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  ACVOpenCLDeviceData broken;
  broken.context = full->context;
  broken.queue = full->queue;
  broken.program = full->program;
  broken.kernel = full->kernel;
  void* gpuData = GetParam().arrange(host, output, input, record, broken);
  EXPECT_EQ(render(output, input, frameInfo(1), gpuData), GetParam().expected);
  EXPECT_EQ(output.readWords(), before);
  EXPECT_EQ(host.acquires.load(), host.releases.load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCLRenderFailure,
    ::testing::Values(RenderFailure{"NullRecord", 512,
                                    [](FakeGpuHost&, BufferWorld&, BufferWorld&, void*,
                                       ACVOpenCLDeviceData&) -> void* { return nullptr; }},
                      RenderFailure{"NullContext", 512,
                                    [](FakeGpuHost&, BufferWorld&, BufferWorld&, void*,
                                       ACVOpenCLDeviceData& b) -> void* {
                                      b.context = nullptr;
                                      return &b;
                                    }},
                      RenderFailure{"NullQueue", 512,
                                    [](FakeGpuHost&, BufferWorld&, BufferWorld&, void*,
                                       ACVOpenCLDeviceData& b) -> void* {
                                      b.queue = nullptr;
                                      return &b;
                                    }},
                      RenderFailure{"NullKernel", 512,
                                    [](FakeGpuHost&, BufferWorld&, BufferWorld&, void*,
                                       ACVOpenCLDeviceData& b) -> void* {
                                      b.kernel = nullptr;
                                      return &b;
                                    }},
                      RenderFailure{"SuiteMissing", 13,
                                    [](FakeGpuHost& h, BufferWorld&, BufferWorld&, void* r,
                                       ACVOpenCLDeviceData&) -> void* {
                                      h.suiteMissing = true;
                                      return r;
                                    }},
                      RenderFailure{"InputWorldDataError", 7,
                                    [](FakeGpuHost& h, BufferWorld&, BufferWorld& in, void* r,
                                       ACVOpenCLDeviceData&) -> void* {
                                      h.worldDataError = 7;
                                      h.worldDataErrorFor = in.world();
                                      return r;
                                    }},
                      RenderFailure{"OutputWorldDataError", 9,
                                    [](FakeGpuHost& h, BufferWorld& out, BufferWorld&, void* r,
                                       ACVOpenCLDeviceData&) -> void* {
                                      h.worldDataError = 9;
                                      h.worldDataErrorFor = out.world();
                                      return r;
                                    }},
                      RenderFailure{"InputWorldDataNull", 512,
                                    [](FakeGpuHost& h, BufferWorld&, BufferWorld& in, void* r,
                                       ACVOpenCLDeviceData&) -> void* {
                                      h.worldDataNullFor = in.world();
                                      return r;
                                    }},
                      RenderFailure{"OutputWorldDataNull", 512,
                                    [](FakeGpuHost& h, BufferWorld& out, BufferWorld&, void* r,
                                       ACVOpenCLDeviceData&) -> void* {
                                      h.worldDataNullFor = out.world();
                                      return r;
                                    }}),
    [](const ::testing::TestParamInfo<RenderFailure>& param) { return param.param.name; });

TEST_F(OpenCLRender, ArgumentsAndFramework) {
  BufferWorld output(device, 4, 4, 4);
  BufferWorld input(device, 4, 4, 4);
  host.addWorld(output);
  host.addWorld(input);
  const ACVRenderInfo info = frameInfo(2);
  const int acquiresBefore = host.acquires.load();
  PF_SmartRenderInput in = {};
  in.gpu_data = record;
  in.what_gpu = PF_GPU_Framework_OPENCL;
  PF_SmartRenderExtra extra = {&in, nullptr};
  PF_SmartRenderExtra noInput = {nullptr, nullptr};
  EXPECT_EQ(ACVOpenCLRender(nullptr, nullptr, &extra, output.world(), input.world(), info), 516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, nullptr, output.world(), input.world(), info),
            516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &noInput, output.world(), input.world(), info),
            516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &extra, nullptr, input.world(), info), 516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &extra, output.world(), nullptr, info), 516);
  for (const PF_GPU_Framework framework : {0, 2, 3}) {
    EXPECT_EQ(render(output, input, info, record, framework), 516);
  }
  EXPECT_EQ(host.acquires.load(), acquiresBefore);
  EXPECT_EQ(output.readWords()[3], BufferWorld::kGuardBits);
}

// Two threads render different frames through one device record at the same time, many
// times over; each must get its own frame every time.
TEST_F(OpenCLRender, TwoThreadsOnOneDeviceEachGetTheirOwnFrame) {
  constexpr int kRounds = 60;
  struct Job {
    std::unique_ptr<BufferWorld> output;
    std::unique_ptr<BufferWorld> input;
    ACVRenderInfo info;
    std::vector<uint32_t> expected;
    int failures = 0;
  };
  std::array<Job, 2> jobs;
  for (int j = 0; j < 2; ++j) {
    Job& job = jobs[static_cast<size_t>(j)];
    job.output = std::make_unique<BufferWorld>(device, 23 + 8 * j, 19 - 6 * j, 24 + 8 * j);
    job.input = std::make_unique<BufferWorld>(device, 23 + 8 * j, 19 - 6 * j, 23 + 8 * j);
    job.info = frameInfo(3 + 2 * j);
    host.addWorld(*job.output);
    host.addWorld(*job.input);
    job.input->fillAlpha(holeyAlpha);
    ASSERT_EQ(render(*job.output, *job.input, job.info, record), PF_Err_NONE);
    job.expected = job.output->readWords();
  }
  ASSERT_NE(jobs[0].expected, jobs[1].expected);

  auto worker = [&](Job& job) {
    const std::vector<uint32_t> cleared(job.expected.size(), BufferWorld::kGuardBits);
    for (int round = 0; round < kRounds; ++round) {
      job.output->writeWords(cleared);
      if (render(*job.output, *job.input, job.info, record) != PF_Err_NONE ||
          job.output->readWords() != job.expected) {
        ++job.failures;
      }
    }
  };
  std::thread first(worker, std::ref(jobs[0]));
  std::thread second(worker, std::ref(jobs[1]));
  first.join();
  second.join();
  EXPECT_EQ(jobs[0].failures, 0);
  EXPECT_EQ(jobs[1].failures, 0);
}

}  // namespace
}  // namespace gputest
