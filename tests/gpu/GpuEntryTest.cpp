// The GPU entry points against a backend table of recording backends: framework choice,
// the flag after set-up, arguments handed on unchanged, and the message for a framework
// without a backend.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ACVGpuEntry.h"

namespace {

// The exact text the entry points write into return_msg when render finds no backend for the
// framework; the render tests compare it byte for byte and check that nothing is written after its
// terminator.
constexpr char kNoBackend[] = "ZT Corvane GPU backend is not available for this AE GPU framework.";

// One backend invocation as a recording backend saw it; the pointers let a test check that every
// argument arrived unchanged, and set-up and set-down leave output, input and info null because
// they have none.
struct Call {
  std::string op;
  PF_GPU_Framework framework;
  PF_InData* in_data;
  PF_OutData* out_data;
  void* extra;
  PF_EffectWorld* output;
  PF_EffectWorld* input;
  const ACVRenderInfo* info;
};

// Shared by every test in this program; SetUp clears it, which is why the looping tests call
// SetUp() again at the start of each pass.
std::vector<Call> gCalls;
// Returned by every recording backend, so a test can check that the entry point gives back the
// backend's result unchanged.
PF_Err gResult = PF_Err_NONE;
// Null unless a test points it at the fixture's record, so by default a set-up reaches the backend
// but leaves no record behind.
void* gRecord = nullptr;  // what a set-up leaves in gpu_data

// The template argument fixes the framework this function reports, so the recorded framework shows
// which table row the entry chose; it writes through extra->output, and the entry returns 516
// before any backend call when that pointer is null.
template <PF_GPU_Framework F>
PF_Err fakeSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  gCalls.push_back({"setup", F, in_data, out_data, extra, nullptr, nullptr, nullptr});
  extra->output->gpu_data = gRecord;
  return gResult;
}

template <PF_GPU_Framework F>
PF_Err fakeSetdown(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetdownExtra* extra) {
  gCalls.push_back({"setdown", F, in_data, out_data, extra, nullptr, nullptr, nullptr});
  return gResult;
}

// Storing the address of info lets a test require that the entry passes the caller's own object
// through, not a copy of it.
template <PF_GPU_Framework F>
PF_Err fakeRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                  PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info) {
  gCalls.push_back({"render", F, in_data, out_data, extra, output, input, &info});
  return gResult;
}

// Two backends, for frameworks 1 and 3, and a row for framework 2 without its render, which
// serves nothing.
const ACVGpuBackend kFakeBackends[] = {
    {PF_GPU_Framework_OPENCL, fakeSetup<PF_GPU_Framework_OPENCL>,
     fakeSetdown<PF_GPU_Framework_OPENCL>, fakeRender<PF_GPU_Framework_OPENCL>},
    {PF_GPU_Framework_METAL, fakeSetup<PF_GPU_Framework_METAL>, fakeSetdown<PF_GPU_Framework_METAL>,
     nullptr},
    {PF_GPU_Framework_CUDA, fakeSetup<PF_GPU_Framework_CUDA>, fakeSetdown<PF_GPU_Framework_CUDA>,
     fakeRender<PF_GPU_Framework_CUDA>},
};

}  // namespace

// The table of this test program, in place of a configuration's.
ACVGpuBackendList ACVGpuBackendTable() {
  // The count comes from the array itself, three rows here; the METAL row has a null render.
  return ACVGpuBackendList{kFakeBackends, sizeof(kFakeBackends) / sizeof(kFakeBackends[0])};
}

namespace {

class GpuEntry : public ::testing::Test {
 protected:
  // Reconnects each extra to this fixture's input and output records and resets the shared
  // globals; setupOut.gpu_data is not reset here, so each test sets it itself.
  void SetUp() override {
    gCalls.clear();
    gResult = PF_Err_NONE;
    gRecord = nullptr;
    setupExtra.input = &setupIn;
    setupExtra.output = &setupOut;
    setdownExtra.input = &setdownIn;
    renderExtra.input = &renderIn;
    std::memset(&outData, 0, sizeof(outData));
    // Other bits are set beforehand so a test can tell that the flag is ORed in and the remaining
    // bits are kept.
    outData.out_flags2 = 0x00001400;
    // Any write to return_msg now shows, because the buffer starts with no terminator at all.
    std::memset(outData.return_msg, 'x', sizeof(outData.return_msg));
  }

  PF_InData inData = {};
  PF_OutData outData = {};
  PF_GPUDeviceSetupInput setupIn = {};
  PF_GPUDeviceSetupOutput setupOut = {};
  PF_GPUDeviceSetupExtra setupExtra = {};
  PF_GPUDeviceSetdownInput setdownIn = {};
  PF_GPUDeviceSetdownExtra setdownExtra = {};
  PF_SmartRenderInput renderIn = {};
  PF_SmartRenderExtra renderExtra = {};
  PF_EffectWorld outputWorld = {};
  PF_EffectWorld inputWorld = {};
  ACVRenderInfo info;
  // Its address is the non-null record a set-up leaves in gpu_data.
  int record = 0;
};

// Only rows with a render count as supported: OPENCL and CUDA; METAL has a row but no render, and
// 0, 4 and -1 have no row.
TEST_F(GpuEntry, FrameworkSupportedFollowsTheTable) {
  EXPECT_FALSE(ACVGpuFrameworkSupported(PF_GPU_Framework_NONE));
  EXPECT_TRUE(ACVGpuFrameworkSupported(PF_GPU_Framework_OPENCL));
  EXPECT_FALSE(ACVGpuFrameworkSupported(PF_GPU_Framework_METAL));
  EXPECT_TRUE(ACVGpuFrameworkSupported(PF_GPU_Framework_CUDA));
  EXPECT_FALSE(ACVGpuFrameworkSupported(4));
  EXPECT_FALSE(ACVGpuFrameworkSupported(-1));
}

TEST_F(GpuEntry, SetupWithARecordAddsTheFlagAndKeepsTheOtherBits) {
  for (const PF_GPU_Framework framework : {PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA}) {
    // gtest runs SetUp once per test, so each framework in the loop resets the globals and out
    // data itself.
    SetUp();
    gRecord = &record;
    setupIn.what_gpu = framework;
    setupOut.gpu_data = &outData;  // stale: cleared before the backend runs
    EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, &setupExtra), PF_Err_NONE);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].op, "setup");
    EXPECT_EQ(gCalls[0].framework, framework);
    EXPECT_EQ(gCalls[0].in_data, &inData);
    EXPECT_EQ(gCalls[0].out_data, &outData);
    EXPECT_EQ(gCalls[0].extra, &setupExtra);
    EXPECT_EQ(setupOut.gpu_data, &record);
    // The flag is ORed in, giving 0x02001400 here, rather than replacing out_flags2.
    EXPECT_EQ(outData.out_flags2, 0x00001400 | 0x02000000);
  }
}

// One set-up scenario: the framework asked for, what the backend returns and whether it leaves a
// record, then the entry's expected result and whether the backend is reached.
struct SetupOutcome {
  PF_GPU_Framework framework;
  PF_Err backendResult;
  bool backendMakesRecord;
  PF_Err expected;
  bool expectBackendCall;
};

class GpuEntrySetup : public GpuEntry, public ::testing::WithParamInterface<SetupOutcome> {};

// The flag is declared only when the backend returned 0 and left a record.
TEST_P(GpuEntrySetup, NoFlagWithoutARecord) {
  const SetupOutcome c = GetParam();
  gResult = c.backendResult;
  gRecord = c.backendMakesRecord ? &record : nullptr;
  setupIn.what_gpu = c.framework;
  setupOut.gpu_data = &outData;
  EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, &setupExtra), c.expected);
  EXPECT_EQ(gCalls.size(), c.expectBackendCall ? 1u : 0u);
  // No case in this suite gets the flag: either the backend is not reached, or it returns nonzero,
  // or it leaves no record.
  EXPECT_EQ(outData.out_flags2, 0x00001400);
  if (!c.expectBackendCall) {
    // Without a backend the entry still clears the stale gpu_data to null.
    EXPECT_EQ(setupOut.gpu_data, nullptr);
  }
}

// NONE, METAL (a row without a render) and 7 (no row) return 0 without a backend call; the
// remaining cases return the backend's result unchanged, including 4, where a record exists but
// the nonzero result still withholds the flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, GpuEntrySetup,
    ::testing::Values(SetupOutcome{PF_GPU_Framework_NONE, 0, true, 0, false},
                      SetupOutcome{PF_GPU_Framework_METAL, 0, true, 0, false},
                      SetupOutcome{7, 0, true, 0, false},
                      SetupOutcome{PF_GPU_Framework_OPENCL, 0, false, 0, true},
                      SetupOutcome{PF_GPU_Framework_OPENCL, 512, false, 512, true},
                      SetupOutcome{PF_GPU_Framework_CUDA, 4, true, 4, true},
                      SetupOutcome{PF_GPU_Framework_CUDA, 13, false, 13, true}));

TEST_F(GpuEntry, SetupWithoutOutDataStillSucceeds) {
  gRecord = &record;
  setupIn.what_gpu = PF_GPU_Framework_OPENCL;
  // With out_data null there is nowhere to put the flag, yet the backend runs and its record still
  // reaches gpu_data.
  EXPECT_EQ(ACVGpuDeviceSetup(&inData, nullptr, &setupExtra), PF_Err_NONE);
  EXPECT_EQ(setupOut.gpu_data, &record);
}

// A missing extra, input or output record, or output or input world, gives 516 before any backend
// is looked up; unlike an unserved framework, the stale gpu_data is left as it was.
TEST_F(GpuEntry, MissingRecordsGive516AndWriteNothing) {
  setupOut.gpu_data = &outData;
  PF_GPUDeviceSetupExtra noInput = {nullptr, &setupOut};
  PF_GPUDeviceSetupExtra noOutput = {&setupIn, nullptr};
  EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, nullptr), 516);
  EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, &noInput), 516);
  EXPECT_EQ(ACVGpuDeviceSetup(&inData, &outData, &noOutput), 516);
  EXPECT_EQ(setupOut.gpu_data, &outData);

  PF_GPUDeviceSetdownExtra noSetdownInput = {nullptr};
  EXPECT_EQ(ACVGpuDeviceSetdown(&inData, &outData, nullptr), 516);
  EXPECT_EQ(ACVGpuDeviceSetdown(&inData, &outData, &noSetdownInput), 516);

  renderIn.what_gpu = PF_GPU_Framework_METAL;  // no backend: still no message
  PF_SmartRenderExtra noRenderInput = {nullptr, nullptr};
  EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, nullptr, &outputWorld, &inputWorld, info), 516);
  EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &noRenderInput, &outputWorld, &inputWorld, info),
            516);
  EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &renderExtra, nullptr, &inputWorld, info), 516);
  EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &renderExtra, &outputWorld, nullptr, info), 516);

  EXPECT_TRUE(gCalls.empty());
  EXPECT_EQ(outData.return_msg[0], 'x');
  EXPECT_EQ(outData.out_flags2, 0x00001400);
}

TEST_F(GpuEntry, SetdownGoesToTheFrameworksBackendOnly) {
  setdownIn.gpu_data = &record;
  // Framework 0 has no row, 9 no row, and 2 a row without a render, and no setdown is called for
  // any of them; if a backend were reached, its 512 would come back instead of PF_Err_NONE.
  for (const PF_GPU_Framework framework : std::initializer_list<PF_GPU_Framework>{0, 2, 9}) {
    setdownIn.what_gpu = framework;
    gResult = 512;  // not reached
    EXPECT_EQ(ACVGpuDeviceSetdown(&inData, &outData, &setdownExtra), PF_Err_NONE);
  }
  EXPECT_TRUE(gCalls.empty());

  setdownIn.what_gpu = PF_GPU_Framework_CUDA;
  gResult = 77;
  // The CUDA row's setdown runs and its 77 is returned unchanged.
  EXPECT_EQ(ACVGpuDeviceSetdown(&inData, &outData, &setdownExtra), 77);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].op, "setdown");
  EXPECT_EQ(gCalls[0].framework, PF_GPU_Framework_CUDA);
  EXPECT_EQ(gCalls[0].in_data, &inData);
  EXPECT_EQ(gCalls[0].out_data, &outData);
  EXPECT_EQ(gCalls[0].extra, &setdownExtra);
}

TEST_F(GpuEntry, RenderHandsTheSixArgumentsOnAndReturnsTheResult) {
  for (const PF_GPU_Framework framework : {PF_GPU_Framework_OPENCL, PF_GPU_Framework_CUDA}) {
    SetUp();
    renderIn.what_gpu = framework;
    // OPENCL returns 0 and CUDA returns 4; either way the entry returns exactly that value.
    gResult = framework == PF_GPU_Framework_CUDA ? 4 : 0;
    EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &renderExtra, &outputWorld, &inputWorld, info),
              gResult);
    ASSERT_EQ(gCalls.size(), 1u);
    const Call& call = gCalls[0];
    EXPECT_EQ(call.op, "render");
    EXPECT_EQ(call.framework, framework);
    EXPECT_EQ(call.in_data, &inData);
    EXPECT_EQ(call.out_data, &outData);
    EXPECT_EQ(call.extra, &renderExtra);
    EXPECT_EQ(call.output, &outputWorld);
    EXPECT_EQ(call.input, &inputWorld);
    EXPECT_EQ(call.info, &info);
    // Even the nonzero CUDA result leaves return_msg untouched, so the message is written only
    // when the backend is missing.
    EXPECT_EQ(outData.return_msg[0], 'x');
  }
}

TEST_F(GpuEntry, RenderWithoutABackendWritesTheMessageAndGives516) {
  for (const PF_GPU_Framework framework : std::initializer_list<PF_GPU_Framework>{0, 2, 12}) {
    SetUp();
    renderIn.what_gpu = framework;
    EXPECT_EQ(ACVGpuSmartRender(&inData, &outData, &renderExtra, &outputWorld, &inputWorld, info),
              516);
    EXPECT_STREQ(outData.return_msg, kNoBackend);
    // Byte 255 must be NUL as well, although the buffer was filled with 'x', so the entry
    // terminates the buffer's last byte besides ending the text.
    EXPECT_EQ(outData.return_msg[255], '\0');
    EXPECT_EQ(outData.return_msg[sizeof(kNoBackend)], 'x');  // nothing written past the text
    EXPECT_EQ(outData.out_flags, 0);                         // no display-error flag
    EXPECT_TRUE(gCalls.empty());
  }
  // Without out-data there is nowhere to write; the result is the same.
  renderIn.what_gpu = PF_GPU_Framework_METAL;
  // The same 516 comes back when out_data is null and no message can be written.
  EXPECT_EQ(ACVGpuSmartRender(&inData, nullptr, &renderExtra, &outputWorld, &inputWorld, info),
            516);
}

}  // namespace
