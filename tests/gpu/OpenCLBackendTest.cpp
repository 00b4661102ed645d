// The OpenCL backend called directly on the simulated host's OpenCL device and GPU device suite:
// status mapping, the OpenCL calls it makes, device records and their references, every
// failure outcome, frames checked pixel by pixel against the kernel's steps, and two threads
// sharing one device record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ACVOpenCLBackend.h"
#include "ACVOpenCLDeviceData.h"
#include "KernelReference.h"
#include "OpenCLBackendCalls.h"
#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLFramework.h"

// Device set-up allocates its record with the non-throwing new; this program can make that
// one allocation fail.
#include "FailingNothrowNew.h"

namespace gputest {
namespace {

using corvane::host::GpuDeviceAnswer;
using corvane::host::GpuDevices;
using corvane::host::GpuWorld;
using corvane::host::Host;
using corvane::host::OpenCLFramework;
using corvane::host::PixelValue;
using corvane::host::SuiteMissing;

// The per-channel allowance passed to matchesOutcome when each downloaded pixel is compared with
// the reference's outcomes.
constexpr float kTolerance = 2e-5f;

// ---- status mapping and calls -------------------------------------------------------------

TEST(OpenCLStatus, MapsToHostErrors) {
  // Three allocation statuses give 4 (PF_Err_OUT_OF_MEMORY in the allocation test), and two
  // argument statuses give 516 (PF_Err_BAD_CALLBACK_PARAM in the set-up tests). Every other status
  // gives 512, the value the build-failure test expects as PF_Err_INTERNAL_STRUCT_DAMAGED. The
  // last two rows, a positive 1 and an unlisted -9999, show that statuses outside the list fall
  // through to 512 rather than to success.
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
    // The streamed status names the failing row, since the loop otherwise reports every row from
    // the same line.
    EXPECT_EQ(ACVOpenCLStatusToError(status), error) << "status " << status;
  }
}

// The backend's object file imports exactly the 14 OpenCL functions it is allowed.
TEST(OpenCLCalls, ExactlyTheFourteenFunctions) {
  // nm -u prints the archive's undefined symbols, one name per line. Folding stderr into the pipe
  // means nm's own error text is read as lines, and pclose then reports the failure.
  const std::string command =
      std::string("nm -u --format=just-symbols \"") + CORVANE_GPU_OPENCL_ARCHIVE + "\" 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> used;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::string symbol(line);
    // Strips the line end. A line holding only "\n" gives npos from find_last_not_of, and npos + 1
    // wraps to 0, so the whole string is erased and it fails the prefix test below.
    symbol.erase(symbol.find_last_not_of("\r\n") + 1);
    // A prefix test, so every imported symbol beginning with "cl" is collected, whether or not it
    // is in the allowed set.
    if (symbol.rfind("cl", 0) == 0) {
      used.insert(symbol);
    }
  }
  // pclose returns nm's exit status. A missing archive or an nm failure therefore stops the test
  // here instead of comparing an empty or partial set.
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
  // Set equality fails both when an allowed function is no longer imported and when any other
  // cl-prefixed function is.
  EXPECT_EQ(used, allowed);
}

// ---- device set-up and set-down -------------------------------------------------------------

class OpenCLDevice : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so `shared` exists before `device` binds to it. The
  // host exists before `bind` and `gpu` take it.
  OpenCLDevice()
      : shared(sharedDevice()),
        device(*shared),
        bind(host),
        gpu(host, std::make_shared<OpenCLFramework>(shared)) {}

  // gpu_data is cleared before every call, so a record left from an earlier set-up cannot pass as
  // this call's result. The extra points at members, which outlive the call.
  PF_Err setup(PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL, A_u_long index = 0) {
    setupIn = {what_gpu, index};
    setupOut.gpu_data = nullptr;
    PF_GPUDeviceSetupExtra extra = {&setupIn, &setupOut};
    return ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra);
  }

  PF_Err setdown(void* record) { return setDownDevice(host, record); }

  // The counts run over this fixture's Host only; each test builds its own.
  int suiteAcquires() const { return host.acquireCount(kPFGPUDeviceSuite); }
  int suiteReleases() const { return host.releaseCount(kPFGPUDeviceSuite); }
  int deviceInfoCalls() const { return host.calls().count("GetDeviceInfo"); }

  // Holds the shared device open for the fixture's life; `device` refers into it.
  std::shared_ptr<ClDevice> shared;
  ClDevice& device;
  Host host;
  // The worker in the two-thread test makes its own Bind on its own thread, so each calling thread
  // holds one.
  Host::Bind bind;
  GpuDevices gpu;
  PF_GPUDeviceSetupInput setupIn = {};
  PF_GPUDeviceSetupOutput setupOut = {};
};

TEST_F(OpenCLDevice, SetupTakesOneReferenceAndSetdownGivesItBack) {
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();

  // The host's device answers for index 5, so this set-up succeeds only because it asks for
  // exactly the index it was given.
  gpu.answer().deviceIndex = 5;
  ASSERT_EQ(setup(PF_GPU_Framework_OPENCL, 5), PF_Err_NONE);
  auto* record = static_cast<ACVOpenCLDeviceData*>(setupOut.gpu_data);
  ASSERT_NE(record, nullptr);
  const std::vector<corvane::host::CallRecord> asked = host.calls().records("GetDeviceInfo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args, std::vector<std::int64_t>{5});
  EXPECT_EQ(record->context, device.context());
  EXPECT_EQ(record->queue, device.queue());
  EXPECT_NE(record->program, nullptr);
  EXPECT_NE(record->kernel, nullptr);
  // The queue count rises by exactly one, the record's own retain. The context count is only
  // checked to rise, because the program and kernel may hold references of their own.
  EXPECT_EQ(device.queueReferenceCount(), queueBefore + 1);
  // The program is built in the host's context (whose count its objects may raise too; the
  // record's own reference is counted in the next test).
  cl_context programContext = nullptr;
  ASSERT_EQ(clGetProgramInfo(record->program, CL_PROGRAM_CONTEXT, sizeof(programContext),
                             &programContext, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(programContext, device.context());
  EXPECT_GT(device.contextReferenceCount(), contextBefore);
  // One acquire and one release: set-up gives the suite back before it returns, even on success.
  EXPECT_EQ(suiteAcquires(), 1);
  EXPECT_EQ(suiteReleases(), 1);

  EXPECT_EQ(setdown(record), PF_Err_NONE);
  // Set-down releases the program, kernel, queue and context, so both counts return to their
  // starting values.
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

// Set-up asks for the device index it is given: the host has no device 0 here, and its answer
// for one it does not have comes back unchanged.
TEST_F(OpenCLDevice, SetupAsksForTheIndexItIsGiven) {
  gpu.answer().deviceIndex = 5;
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  setupOut.gpu_data = nullptr;
  // The host answers only for index 5, so asking for 0 fails with 516. No record is made and no
  // reference is taken.
  EXPECT_EQ(setup(PF_GPU_Framework_OPENCL, 0), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  const std::vector<corvane::host::CallRecord> asked = host.calls().records("GetDeviceInfo");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args, std::vector<std::int64_t>{0});
  EXPECT_EQ(suiteAcquires(), 1);
  EXPECT_EQ(suiteReleases(), 1);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

TEST_F(OpenCLDevice, SetupRetainsExactlyOnceBeyondItsOwnObjects) {
  // A second record adds exactly as many context references as the first: one for the
  // record plus what its program and kernel hold.
  const cl_uint before = device.contextReferenceCount();
  ASSERT_EQ(setup(), PF_Err_NONE);
  void* first = setupOut.gpu_data;
  // perRecord is the record's own retain plus whatever its program and kernel add. Both set-ups
  // must add the same amount, or a retain would depend on earlier state.
  const cl_uint perRecord = device.contextReferenceCount() - before;
  ASSERT_EQ(setup(), PF_Err_NONE);
  void* second = setupOut.gpu_data;
  EXPECT_NE(first, second);
  EXPECT_EQ(device.contextReferenceCount() - before, 2 * perRecord);

  // The record's own reference: releasing the program and kernel by hand leaves one.
  auto* record = static_cast<ACVOpenCLDeviceData*>(second);
  // The handles are released by hand and then nulled, so set-down sees null and skips them.
  // Without the nulls, set-down would release them a second time.
  clReleaseKernel(record->kernel);
  clReleaseProgram(record->program);
  record->kernel = nullptr;
  record->program = nullptr;
  // Say perRecord were 3: the count stands at before + 6. Dropping the second record's program and
  // kernel leaves before + 4, its set-down leaves before + 3, and the first set-down returns it to
  // before.
  EXPECT_EQ(device.contextReferenceCount() - before, perRecord + 1);
  EXPECT_EQ(setdown(second), PF_Err_NONE);  // skips the null handles
  EXPECT_EQ(device.contextReferenceCount() - before, perRecord);
  EXPECT_EQ(setdown(first), PF_Err_NONE);
  EXPECT_EQ(device.contextReferenceCount(), before);
}

// A named change to the host's device answer that makes the device unusable for this backend.
struct UnusableDevice {
  const char* name;
  void (*change)(GpuDeviceAnswer&);
};
// Lets gtest print the case by its name in failure messages.
void PrintTo(const UnusableDevice& c, std::ostream* os) { *os << c.name; }

class OpenCLDeviceUnusable : public OpenCLDevice,
                             public ::testing::WithParamInterface<UnusableDevice> {};

TEST_P(OpenCLDeviceUnusable, GivesZeroWithoutRecord) {
  GetParam().change(gpu.answer());
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  // A non-null sentinel: the test can only pass if set-up wrote null itself, rather than leaving
  // the field as it was.
  setupOut.gpu_data = &host;
  // An unusable device is not an error. Set-up answers PF_Err_NONE with no record, after one
  // device query and a balanced suite acquire and release.
  EXPECT_EQ(setup(), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  EXPECT_EQ(deviceInfoCalls(), 1);
  EXPECT_EQ(suiteAcquires(), 1);
  EXPECT_EQ(suiteReleases(), 1);
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCLDeviceUnusable,
    ::testing::Values(UnusableDevice{"NotCompatible",
                                     [](GpuDeviceAnswer& a) { a.compatible = false; }},
                      UnusableDevice{"Metal", [](GpuDeviceAnswer& a) { a.framework = 2; }},
                      UnusableDevice{"Cuda", [](GpuDeviceAnswer& a) { a.framework = 3; }},
                      UnusableDevice{"NoDevice", [](GpuDeviceAnswer& a) { a.hasDevice = false; }},
                      UnusableDevice{"NoContext", [](GpuDeviceAnswer& a) { a.hasContext = false; }},
                      UnusableDevice{"NoQueue", [](GpuDeviceAnswer& a) { a.hasQueue = false; }}),
    [](const ::testing::TestParamInfo<UnusableDevice>& param) { return param.param.name; });

TEST_F(OpenCLDevice, OtherFrameworkIsNotAskedAbout) {
  // setupIn is filled here instead of calling setup(), because setup() would clear gpu_data and
  // defeat the &host sentinel.
  for (const PF_GPU_Framework framework : {0, 2, 3}) {
    setupOut.gpu_data = &host;
    setupIn = {framework, 0};
    PF_GPUDeviceSetupExtra extra = {&setupIn, &setupOut};
    EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &extra), PF_Err_NONE);
    EXPECT_EQ(setupOut.gpu_data, nullptr);
  }
  // No framework other than OpenCL reaches the suite or the device query. Set-up returns before
  // acquiring anything.
  EXPECT_EQ(host.calls().count("AcquireSuite"), 0);
  EXPECT_EQ(suiteAcquires(), 0);
  EXPECT_EQ(deviceInfoCalls(), 0);
}

TEST_F(OpenCLDevice, SetupFailures) {
  PF_GPUDeviceSetupInput in = {PF_GPU_Framework_OPENCL, 0};
  PF_GPUDeviceSetupOutput out = {&host};
  PF_GPUDeviceSetupExtra noInput = {nullptr, &out};
  PF_GPUDeviceSetupExtra noOutput = {&in, nullptr};
  PF_GPUDeviceSetupExtra complete = {&in, &out};
  // A null in_data, a null extra, or an extra missing either pointer each gives 516. All of these
  // are caught before any suite is acquired.
  EXPECT_EQ(ACVOpenCLDeviceSetup(nullptr, nullptr, &complete), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, nullptr), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &noInput), 516);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &noOutput), 516);
  EXPECT_EQ(out.gpu_data, &host);  // untouched
  EXPECT_EQ(host.calls().count("AcquireSuite"), 0);
  EXPECT_EQ(suiteAcquires(), 0);

  // An error leaves gpu_data as the caller set it.
  host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kError);
  // The caller's null must survive the missing-suite error. A failed set-up must not write a
  // record.
  out.gpu_data = nullptr;
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &complete), A_Err_MISSING_SUITE);
  EXPECT_EQ(out.gpu_data, nullptr);
  // Restores the suite, so the next step gets as far as the device query.
  host.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, SuiteMissing::kNo);
  EXPECT_EQ(deviceInfoCalls(), 0);

  // 1234 is not an OpenCL status. Getting it back unchanged shows that suite errors pass straight
  // through without mapping, while the suite is still released.
  host.calls().failAlways("GetDeviceInfo", 1234);
  EXPECT_EQ(ACVOpenCLDeviceSetup(host.inData(), nullptr, &complete), 1234);
  EXPECT_EQ(out.gpu_data, nullptr);
  EXPECT_EQ(deviceInfoCalls(), 1);
  EXPECT_EQ(suiteAcquires(), 1);
  EXPECT_EQ(suiteReleases(), 1);
}

TEST_F(OpenCLDevice, RecordAllocationFailureGives4AndReleasesTheProgram) {
  const cl_uint contextBefore = device.contextReferenceCount();
  const cl_uint queueBefore = device.queueReferenceCount();
  // Only the non-throwing new of the record's exact size fails. The size is reset right after the
  // call, so allocations later in the test are unaffected.
  failingnew::gFailSize = sizeof(ACVOpenCLDeviceData);
  const PF_Err err = setup();
  failingnew::gFailSize = 0;
  EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(setupOut.gpu_data, nullptr);
  // The program and kernel were built before the record allocation failed. Counts back at their
  // start show that set-up released them on that path.
  EXPECT_EQ(device.contextReferenceCount(), contextBefore);  // program and kernel are gone again
  EXPECT_EQ(device.queueReferenceCount(), queueBefore);
  EXPECT_EQ(suiteAcquires(), 1);
  EXPECT_EQ(suiteReleases(), 1);
}

TEST_F(OpenCLDevice, SetdownArguments) {
  // A null extra, or one without input, gives 516. A null record is set down as PF_Err_NONE
  // because there is nothing to release.
  EXPECT_EQ(ACVOpenCLDeviceSetdown(nullptr, nullptr, nullptr), 516);
  PF_GPUDeviceSetdownExtra noInput = {nullptr};
  EXPECT_EQ(ACVOpenCLDeviceSetdown(nullptr, nullptr, &noInput), 516);
  EXPECT_EQ(setdown(nullptr), PF_Err_NONE);
}

// ---- frames ------------------------------------------------------------------------------------

ACVRenderInfo frameInfo(int variant) {
  ACVRenderInfo info;
  // Sizes grow with the variant: variant 3 gives 63 x 45.
  info.layerWidth = 48 + 5 * variant;
  info.layerHeight = 36 + 3 * variant;
  // X downsampling is halved for odd variants. Y is quartered unless the variant is a multiple of
  // 3. Variant 0 gives (1, 1), variant 1 gives (0.5, 0.25), and variant 3 gives (0.5, 1).
  info.downsampleX = variant % 2 == 0 ? 1.0f : 0.5f;
  info.downsampleY = variant % 3 == 0 ? 1.0f : 0.25f;
  // blendRadius cycles through 0.05, 0.12, 0.19 and 0.26. gamma runs from 0.5 to 4.5 in steps of
  // one.
  info.settings.blendRadius = 0.05f + 0.07f * static_cast<float>(variant % 4);
  info.settings.gamma = 0.5f + static_cast<float>(variant % 5);
  for (int i = 0; i < 8; ++i) {
    const auto k = static_cast<size_t>(i);
    const float t = static_cast<float>(i * 7 + variant * 3);
    // Point coordinates stay within [0.05, 0.95]. t is never negative, so each fmod colour channel
    // lies in [0, 1).
    info.points[k] = {0.5f + 0.45f * std::sin(t), 0.5f + 0.45f * std::cos(1.3f * t)};
    info.settings.colors[k] = {std::fmod(0.13f * t, 1.0f), std::fmod(0.29f * t + 0.4f, 1.0f),
                               std::fmod(0.07f * t + 0.2f, 1.0f),
                               i == variant % 8 ? 0.0f : 1.0f - 0.1f * static_cast<float>(i)};
  }
  return info;
}

float holeyAlpha(int x, int y) {
  // x and y are non-negative here, so k lies in 0..10. At (0, 0) k is 0, giving alpha 0. At (0, 1)
  // k is 2, giving -0.5. At (1, 0) k is 7, giving 7/11.
  const int k = (x * 7 + y * 13) % 11;
  if (k == 0) {
    return 0.0f;
  }
  if (k == 1) {
    // Alphas of zero, above one and below zero appear in every frame alongside ordinary ones.
    return 1.75f;
  }
  if (k == 2) {
    return -0.5f;
  }
  return static_cast<float>(k) / 11.0f;
}

// Sets every pixel's alpha of `world` from `alpha(x, y)` and its colour to values the kernel
// must ignore (those KernelReference gives its input).
void fillAlpha(GpuWorld& world, float (*alpha)(int, int)) {
  std::vector<PixelValue> pixels;
  pixels.reserve(static_cast<size_t>(world.width()) * static_cast<size_t>(world.height()));
  // Row-major order, matching the y * width + x indexing used when the output is downloaded.
  for (A_long y = 0; y < world.height(); ++y) {
    for (A_long x = 0; x < world.width(); ++x) {
      pixels.push_back(PixelValue{alpha(x, y), 7.0f, -3.0f, 0.25f});
    }
  }
  world.upload(pixels);
}

class OpenCLRender : public OpenCLDevice {
 protected:
  // An ASSERT here ends the test with `record` still null. TearDown still runs, and a null record
  // is set down as PF_Err_NONE.
  void SetUp() override {
    ASSERT_EQ(setup(), PF_Err_NONE);
    record = setupOut.gpu_data;
    ASSERT_NE(record, nullptr);
  }
  void TearDown() override { EXPECT_EQ(setdown(record), PF_Err_NONE); }

  // A GPU world of the host with `rowPixels` pixels to a row (the rest padding).
  std::unique_ptr<GpuWorld> world(A_long width, A_long height, A_long rowPixels, A_long originX = 0,
                                  A_long originY = 0) {
    // The padding is rowPixels - width: world(11, 6, 12) has one padding pixel per row, and
    // world(0, 3, 4) has only padding.
    return std::make_unique<GpuWorld>(gpu, width, height,
                                      GpuWorld::Options{originX, originY, rowPixels - width});
  }

  PF_Err render(GpuWorld& output, GpuWorld& input, const ACVRenderInfo& info, const void* gpuData,
                PF_GPU_Framework what_gpu = PF_GPU_Framework_OPENCL) {
    // Only gpu_data and what_gpu are set; the extra carries no second pointer.
    PF_SmartRenderInput in = {};
    in.gpu_data = gpuData;
    in.what_gpu = what_gpu;
    PF_SmartRenderExtra extra = {&in, nullptr};
    return ACVOpenCLRender(host.inData(), nullptr, &extra, output.get(), input.get(), info);
  }

  // Renders and checks every pixel against the kernel's steps, and the padding.
  void renderAndCheck(GpuWorld& output, GpuWorld& input, const ACVRenderInfo& info) {
    fillAlpha(input, holeyAlpha);
    ASSERT_EQ(render(output, input, info, record), PF_Err_NONE);
    // The parameters are built from the same worlds and info as the render, so the reference sees
    // the same geometry.
    const ACVKernelParams params = ACVMakeKernelParams(output.get(), input.get(), info);
    // Guard words in the row padding must survive: the kernel may write only inside the width.
    EXPECT_TRUE(output.guardsIntact());
    const std::vector<PixelValue> pixels = output.download();
    const KernelReference reference(params, holeyAlpha);
    int mismatches = 0;
    for (A_long y = 0; y < output.height(); ++y) {
      for (A_long x = 0; x < output.width(); ++x) {
        const KernelPixel expected =
            reference.at(static_cast<unsigned>(x), static_cast<unsigned>(y));
        const PixelValue& value = pixels[static_cast<size_t>(y * output.width() + x)];
        const PixelBGRA got = {value.blue, value.green, value.red, value.alpha};
        // ++mismatches runs only for a failing pixel. Every mismatch is counted, but only the
        // first five are printed.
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
  // The output's shape first, then the input's. The variant picks the frameInfo settings.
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
  const auto output = world(s.width, s.height, s.rowPixels, s.originX, s.originY);
  const auto input =
      world(s.inputWidth, s.inputHeight, s.inputRowPixels, s.inputOriginX, s.inputOriginY);
  renderAndCheck(*output, *input, frameInfo(s.variant));
}

// Each variant from 0 to 6 is used once. The shapes cover a 1 x 1 frame, padded pitches (9 for
// width 7, 40 for width 33), negative origins with a smaller input, an offset output over a larger
// 50 x 50 input, an 8 x 8 input far to the left, and an input shifted by (3, 2).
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
  const auto output = world(0, 3, 4);
  const auto input = world(4, 3, 4);
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  cl_mem in = static_cast<cl_mem>(input->memory());
  cl_mem out = static_cast<cl_mem>(output->memory());
  // The kernel is launched by hand with the input in slots 0 and 2, only to learn how this
  // implementation answers a zero-width range.
  ASSERT_EQ(clSetKernelArg(full->kernel, 0, sizeof(cl_mem), &in), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(full->kernel, 1, sizeof(cl_mem), &out), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(full->kernel, 2, sizeof(cl_mem), &in), CL_SUCCESS);
  const size_t empty[2] = {0, 3};
  const cl_int implementation = clEnqueueNDRangeKernel(full->queue, full->kernel, 2, nullptr, empty,
                                                       nullptr, 0, nullptr, nullptr);
  // Drains the probe launch, so it is finished before the backend's render starts.
  ASSERT_EQ(clFinish(full->queue), CL_SUCCESS);

  // The render must answer exactly what the implementation answered, mapped. An early PF_Err_NONE
  // for an empty output would fail on any implementation that rejects the empty range.
  EXPECT_EQ(render(*output, *input, frameInfo(0), record), ACVOpenCLStatusToError(implementation));
  const std::vector<std::uint32_t> words = output->words();
  EXPECT_EQ(words, std::vector<std::uint32_t>(words.size(), GpuWorld::kGuardWord));
  // Both worlds were asked for: no early return.
  std::set<std::vector<std::int64_t>> asked;
  // Each world-data query records its world's width and height, so {0, 3} and {4, 3} show that
  // both worlds were asked for once.
  for (const corvane::host::CallRecord& call : host.calls().records("GetGPUWorldData")) {
    asked.insert(call.args);
  }
  EXPECT_EQ(host.calls().count("GetGPUWorldData"), 2);
  EXPECT_EQ(asked, (std::set<std::vector<std::int64_t>>{{0, 3}, {4, 3}}));
}

TEST_F(OpenCLRender, NullProgramIsNotNeededToRender) {
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  // A record without a program. The context, queue and kernel are retained, so that set-down can
  // release them like any record's; the null program is skipped.
  auto* partial = new ACVOpenCLDeviceData;
  partial->context = full->context;
  partial->queue = full->queue;
  partial->kernel = full->kernel;
  clRetainContext(partial->context);
  clRetainCommandQueue(partial->queue);
  clRetainKernel(partial->kernel);
  const auto output = world(9, 5, 9);
  const auto input = world(9, 5, 9);
  EXPECT_EQ(render(*output, *input, frameInfo(0), partial), PF_Err_NONE);
  EXPECT_NE(output->words()[3], GpuWorld::kGuardWord);  // pixel (0, 0) was written
  EXPECT_EQ(setdown(partial), PF_Err_NONE);
}

struct RenderFailure {
  const char* name;
  PF_Err expected;
  // Changes the host or the record before the render; returns the gpu_data to pass.
  void* (*arrange)(Host&, GpuWorld& output, GpuWorld& input, void* record,
                   ACVOpenCLDeviceData& broken);
};
void PrintTo(const RenderFailure& c, std::ostream* os) { *os << c.name; }

class OpenCLRenderFailure : public OpenCLRender,
                            public ::testing::WithParamInterface<RenderFailure> {};

TEST_P(OpenCLRenderFailure, GivesTheErrorAndLeavesTheOutputUntouched) {
  const auto output = world(11, 6, 12);
  const auto input = world(11, 6, 11);
  // A snapshot of every word, padding included, to compare after the failed render.
  const std::vector<std::uint32_t> before = output->words();
  const auto* full = static_cast<const ACVOpenCLDeviceData*>(record);
  // A stack copy sharing the real record's handles without retaining them. It is only passed as
  // gpu_data and never set down.
  ACVOpenCLDeviceData broken;
  broken.context = full->context;
  broken.queue = full->queue;
  broken.program = full->program;
  broken.kernel = full->kernel;
  void* gpuData = GetParam().arrange(host, *output, *input, record, broken);
  EXPECT_EQ(render(*output, *input, frameInfo(1), gpuData), GetParam().expected);
  EXPECT_EQ(output->words(), before);
  // Even a failing render must release each suite it acquired.
  EXPECT_EQ(suiteAcquires(), suiteReleases());
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCLRenderFailure,
    ::testing::Values(
        RenderFailure{"NullRecord", 512,
                      [](Host&, GpuWorld&, GpuWorld&, void*, ACVOpenCLDeviceData&) -> void* {
                        return nullptr;
                      }},
        RenderFailure{"NullContext", 512,
                      [](Host&, GpuWorld&, GpuWorld&, void*, ACVOpenCLDeviceData& b) -> void* {
                        b.context = nullptr;
                        return &b;
                      }},
        RenderFailure{"NullQueue", 512,
                      [](Host&, GpuWorld&, GpuWorld&, void*, ACVOpenCLDeviceData& b) -> void* {
                        b.queue = nullptr;
                        return &b;
                      }},
        RenderFailure{"NullKernel", 512,
                      [](Host&, GpuWorld&, GpuWorld&, void*, ACVOpenCLDeviceData& b) -> void* {
                        b.kernel = nullptr;
                        return &b;
                      }},
        RenderFailure{"SuiteMissing", 13,
                      [](Host& h, GpuWorld&, GpuWorld&, void* r, ACVOpenCLDeviceData&) -> void* {
                        h.setSuiteMissing(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1,
                                          SuiteMissing::kError);
                        return r;
                      }},
        RenderFailure{"InputWorldDataError", 7,
                      [](Host&, GpuWorld&, GpuWorld& in, void* r, ACVOpenCLDeviceData&) -> void* {
                        in.failData(7);
                        return r;
                      }},
        RenderFailure{"OutputWorldDataError", 9,
                      [](Host&, GpuWorld& out, GpuWorld&, void* r, ACVOpenCLDeviceData&) -> void* {
                        out.failData(9);
                        return r;
                      }},
        RenderFailure{"InputWorldDataNull", 512,
                      [](Host&, GpuWorld&, GpuWorld& in, void* r, ACVOpenCLDeviceData&) -> void* {
                        in.failData(PF_Err_NONE);
                        return r;
                      }},
        RenderFailure{"OutputWorldDataNull", 512,
                      [](Host&, GpuWorld& out, GpuWorld&, void* r, ACVOpenCLDeviceData&) -> void* {
                        out.failData(PF_Err_NONE);
                        return r;
                      }}),
    [](const ::testing::TestParamInfo<RenderFailure>& param) { return param.param.name; });

TEST_F(OpenCLRender, ArgumentsAndFramework) {
  const auto output = world(4, 4, 4);
  const auto input = world(4, 4, 4);
  const ACVRenderInfo info = frameInfo(2);
  // SetUp has already acquired the suite once, so the check below compares against this count
  // rather than zero.
  const int acquiresBefore = suiteAcquires();
  PF_SmartRenderInput in = {};
  in.gpu_data = record;
  in.what_gpu = PF_GPU_Framework_OPENCL;
  PF_SmartRenderExtra extra = {&in, nullptr};
  PF_SmartRenderExtra noInput = {nullptr, nullptr};
  // Each missing pointer gives 516 before any suite or world is touched.
  EXPECT_EQ(ACVOpenCLRender(nullptr, nullptr, &extra, output->get(), input->get(), info), 516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, nullptr, output->get(), input->get(), info),
            516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &noInput, output->get(), input->get(), info),
            516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &extra, nullptr, input->get(), info), 516);
  EXPECT_EQ(ACVOpenCLRender(host.inData(), nullptr, &extra, output->get(), nullptr, info), 516);
  // Unlike set-up, which answers PF_Err_NONE for these frameworks, the render rejects them with
  // 516.
  for (const PF_GPU_Framework framework : {0, 2, 3}) {
    EXPECT_EQ(render(*output, *input, info, record, framework), 516);
  }
  EXPECT_EQ(suiteAcquires(), acquiresBefore);
  EXPECT_EQ(host.calls().count("GetGPUWorldData"), 0);
  EXPECT_EQ(output->words()[3], GpuWorld::kGuardWord);
}

// Two threads render different frames through one device record at the same time, many
// times over; each must get its own frame every time.
TEST_F(OpenCLRender, TwoThreadsOnOneDeviceEachGetTheirOwnFrame) {
  constexpr int kRounds = 60;
  struct Job {
    std::unique_ptr<GpuWorld> output;
    std::unique_ptr<GpuWorld> input;
    ACVRenderInfo info;
    std::vector<std::uint32_t> expected;
    int failures = 0;
  };
  std::array<Job, 2> jobs;
  for (int j = 0; j < 2; ++j) {
    Job& job = jobs[static_cast<size_t>(j)];
    // Job 0 is 23 x 19 with pitch 24 and job 1 is 31 x 13 with pitch 32. They use variants 3 and
    // 5, so their frames differ in size and settings.
    job.output = world(23 + 8 * j, 19 - 6 * j, 24 + 8 * j);
    job.input = world(23 + 8 * j, 19 - 6 * j, 23 + 8 * j);
    job.info = frameInfo(3 + 2 * j);
    fillAlpha(*job.input, holeyAlpha);
    // Each frame is rendered once on this thread alone. Its words, padding included, become what
    // every threaded round must reproduce.
    ASSERT_EQ(render(*job.output, *job.input, job.info, record), PF_Err_NONE);
    job.expected = job.output->words();
  }
  // If both frames matched, a render that wrote one job's frame into the other's output would go
  // unnoticed.
  ASSERT_NE(jobs[0].expected, jobs[1].expected);

  auto worker = [&](Job& job) {
    // Each thread binds the host for itself, as the fixture does for the main thread.
    const Host::Bind bound(host);
    for (int round = 0; round < kRounds; ++round) {
      // Resets the output before each round, so a frame left by the previous round cannot pass for
      // this round's result.
      job.output->resetGuards();
      if (render(*job.output, *job.input, job.info, record) != PF_Err_NONE ||
          job.output->words() != job.expected) {
        // Each counter is written only by its own job's thread, so the counters need no lock.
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
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

}  // namespace
}  // namespace gputest
