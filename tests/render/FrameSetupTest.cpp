// Smart pre-render and legacy render called directly with the simulated host's in-data and
// callbacks. The program replaces the global allocation functions to follow the render
// record: every record that pre-render allocates is either handed to the host or freed.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ACVFrameSetup.h"
#include "ACVGpuEntry.h"
#include "RenderTestSupport.h"
#include "ServedFrameworks.h"
#include "corvane/host/Plugin.h"

namespace {

// Live blocks from the non-throwing operator new; the render record is the only object
// the code under test allocates that way.
constexpr int kTracked = 64;
// Each slot holds one live pointer from the non-throwing operator new, or null. Slots are atomic
// so that track and untrack can claim and clear them with compare-exchange.
std::atomic<void*> gNothrowBlocks[kTracked];
// Successful non-throwing allocations since a test last reset the counter to 0.
std::atomic<int> gNothrowAllocations{0};
// While this is set, the non-throwing new returns null without calling malloc, which simulates
// running out of memory.
std::atomic<bool> gFailNothrow{false};

// Claims the first empty slot. If all 64 are taken the program aborts instead of losing track of a
// block.
void track(void* p) {
  for (auto& slot : gNothrowBlocks) {
    void* expected = nullptr;
    if (slot.compare_exchange_strong(expected, p)) {
      return;
    }
  }
  std::abort();
}

// Clears the slot that holds p. Pointers from the throwing new are never tracked and simply match
// no slot, so one delete serves both.
void untrack(void* p) {
  for (auto& slot : gNothrowBlocks) {
    void* expected = p;
    if (slot.compare_exchange_strong(expected, nullptr)) {
      return;
    }
  }
}

// Blocks from the non-throwing new that have not yet been deleted.
int liveNothrowBlocks() {
  int live = 0;
  for (const auto& slot : gNothrowBlocks) {
    live += slot.load() != nullptr ? 1 : 0;
  }
  return live;
}

}  // namespace

// A size of 0 is mapped to 1 so malloc still returns a distinct pointer. Blocks from this throwing
// new are not tracked.
void* operator new(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  return p;
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailNothrow.load()) {
    return nullptr;
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p != nullptr) {
    // Only successful allocations are counted and tracked.
    ++gNothrowAllocations;
    track(p);
  }
  return p;
}

void operator delete(void* p) noexcept {
  if (p != nullptr) {
    // The slot is cleared before free. That way a later allocation reusing the same address cannot
    // be untracked by this delete.
    untrack(p);
    std::free(p);
  }
}

// The sized delete forwards to the unsized one, so tracking is the same for both forms.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace rendertest;
using corvane::host::LayerCheckoutAnswer;

// Byte that fills the output record before pre-render.
constexpr std::uint8_t kSentinel = 0xC3;

// True only if every byte of the output record still holds kSentinel, meaning pre-render wrote
// nothing to it.
bool holdsSentinel(const PF_PreRenderOutput& output) {
  PF_PreRenderOutput sentinel;
  std::memset(&sentinel, kSentinel, sizeof(sentinel));
  return std::memcmp(&sentinel, &output, sizeof(output)) == 0;
}

class PreRender : public ::testing::Test {
 protected:
  // Each test starts with a 64×48 layer and a request for the whole layer with all four channels
  // (mask 0xF). The output record is filled with the sentinel.
  void SetUp() override {
    declareParams(host);
    host.setLayerSize(64, 48);
    host.setTime(0, 1, 30);
    std::memset(&input, 0, sizeof(input));
    input.output_request.rect = PF_LRect{0, 0, 64, 48};
    input.output_request.channel_mask = 0xF;
    std::memset(&output, kSentinel, sizeof(output));
    callbacks = host.preRenderCallbacks();
    extra = PF_PreRenderExtra{&input, &output, &callbacks};
    // The call record and the allocation counter are reset last, so only the calls and allocations
    // of pre-render itself are counted.
    host.calls().clear();
    gNothrowAllocations = 0;
  }
  void TearDown() override {
    // The failure switch is reset even if a test stopped early. Checkouts and suites must balance
    // after every test.
    gFailNothrow = false;
    EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }

  PF_Err run() { return smartPreRender(host.inData(), nullptr, &extra); }
  bool outputUntouched() const { return holdsSentinel(output); }
  ACVRenderInfo* record() const { return static_cast<ACVRenderInfo*>(output.pre_render_data); }
  // Parameter indices in the order checkout_param was called, taken from each call's first
  // argument.
  std::vector<std::int64_t> checkedOutIndices() const {
    std::vector<std::int64_t> indices;
    for (const auto& r : host.calls().records("checkout_param")) {
      indices.push_back(r.args.at(0));
    }
    return indices;
  }

  Host host;
  PF_PreRenderInput input;
  PF_PreRenderOutput output;
  PF_PreRenderCallbacks callbacks;
  PF_PreRenderExtra extra;
};

TEST_F(PreRender, HandsOverAFilledRecord) {
  host.setDownsample(PF_RationalScale{1, 2}, PF_RationalScale{-3, 2});
  ASSERT_EQ(run(), PF_Err_NONE);
  ASSERT_NE(record(), nullptr);
  // The host receives the plug-in's deletePreRenderData, and exactly one tracked block, the
  // record, is live.
  EXPECT_EQ(output.delete_pre_render_data_func, &deletePreRenderData);
  EXPECT_EQ(liveNothrowBlocks(), 1);

  const ACVRenderInfo& info = *record();
  EXPECT_EQ(info.layerWidth, 64);
  EXPECT_EQ(info.layerHeight, 48);
  EXPECT_EQ(info.downsampleX, 0.5f);
  EXPECT_EQ(info.downsampleY, 0.5f);
  // The blend radius parameter default of 24 is scaled by 0.01.
  EXPECT_EQ(bitsOf(info.settings.blendRadius), bitsOf(24.0f * 0.01f));
  EXPECT_EQ(info.settings.seed, 1);
  // Colour channels arrive as 0..255 values divided by 255.
  EXPECT_EQ(bitsOf(info.settings.colors[0].r), bitsOf(179.0f / 255.0f));
  EXPECT_EQ(bitsOf(info.settings.colors[7].b), bitsOf(136.0f / 255.0f));
  EXPECT_EQ(info.settings.colors[7].a, 1.0f);
  // The default motion settings at time 0 give the published start positions.
  EXPECT_EQ(bitsOf(info.points[0].x), 0x3EE61660u);
  EXPECT_EQ(bitsOf(info.points[4].y), 0x3D9F69DCu);
  EXPECT_EQ(info.points[6].x, 1.0f);
  const aecorv::PointArray points = aecorv::computeAnimatedPoints(info.settings);
  // The handed-over points must equal the library's own computation bit for bit.
  EXPECT_EQ(std::memcmp(points.data(), info.points.data(), sizeof(points)), 0);

  // Parameters in their order, "Relative Position" last; each one checked in.
  std::vector<std::int64_t> order = {4, 5, 8, 9, 12, 13, 14};
  // Eight pairs of indices, 18 + i and 28 + i, are interleaved point by point after the seven
  // leading parameters.
  for (int i = 0; i < 8; ++i) {
    order.push_back(18 + i);
    order.push_back(28 + i);
  }
  order.push_back(16);
  EXPECT_EQ(checkedOutIndices(), order);

  // "Relative Position" off: eight zero bytes join the cache key, then the input check-out.
  EXPECT_EQ(host.lastMixIn(), std::vector<std::uint8_t>(8, 0));
  const auto layer = host.calls().records("checkout_layer");
  ASSERT_EQ(layer.size(), 1u);
  EXPECT_EQ(layer[0].args, (std::vector<std::int64_t>{0, 0, 0, 1, 30, 0, 0, 64, 48, 1}));
  const auto names = host.calls().names();
  // The input check-out is the last host call pre-render makes.
  EXPECT_EQ(names.back(), "checkout_layer");

  // Calling the handed-over delete function frees the record, leaving no live block.
  output.delete_pre_render_data_func(output.pre_render_data);
  EXPECT_EQ(liveNothrowBlocks(), 0);
}

// Every parameter record the effect hands to checkout_param is cleared to zero first, also
// the ones after the first (the host fills each record it is given).
TEST_F(PreRender, EveryParameterCheckoutGetsAClearedRecord) {
  host.setCheckbox(kParamRelativePosition, true);
  ASSERT_EQ(run(), PF_Err_NONE);
  const auto checkouts = host.calls().records("checkout_param");
  // 7 leading parameters + 16 per-point parameters + the Relative Position checkbox = 24.
  ASSERT_EQ(checkouts.size(), 24u);
  for (const auto& r : checkouts) {
    ASSERT_EQ(r.args.size(), 5u);
    EXPECT_EQ(r.args[4], 1) << "parameter " << r.args[0];
  }
  deletePreRenderData(record());
}

// The input is checked out with the host's request exactly as it came: every member and
// every reserved byte.
TEST_F(PreRender, InputCheckoutRequestIsAnExactCopy) {
  PF_RenderRequest& request = input.output_request;
  // The whole request is filled with 0x5A first, so padding bytes are non-zero too. Members are
  // then set to distinct values, so a member-by-member copy that dropped padding or reserved
  // fields would not match.
  std::memset(&request, 0x5A, sizeof(request));
  request.rect = PF_LRect{3, -4, 61, 47};
  request.field = 2;
  request.channel_mask = 0x7;
  request.preserve_rgb_of_zero_alpha = 1;
  request.unused[0] = 9;
  request.unused[1] = 8;
  request.unused[2] = 7;
  request.reserved[0] = 11;
  request.reserved[1] = -12;
  request.reserved[2] = 13;
  request.reserved[3] = -14;
  ASSERT_EQ(run(), PF_Err_NONE);

  const auto layer = host.calls().records("checkout_layer");
  ASSERT_EQ(layer.size(), 1u);
  ASSERT_EQ(layer[0].bytes.size(), sizeof(PF_RenderRequest));
  EXPECT_EQ(std::memcmp(layer[0].bytes.data(), &request, sizeof(PF_RenderRequest)), 0);
  deletePreRenderData(record());
}

TEST_F(PreRender, LayerSizeAtLeastOne) {
  // A zero width and a negative height both come back as 1.
  host.setLayerSize(0, -7);
  host.setCheckbox(kParamRelativePosition, false);  // the offset needs a layer size
  ASSERT_EQ(run(), PF_Err_NONE);
  EXPECT_EQ(record()->layerWidth, 1);
  EXPECT_EQ(record()->layerHeight, 1);
  deletePreRenderData(record());
}

TEST_F(PreRender, ResultRectanglesAndSolid) {
  const struct {
    PF_LRect inputRect;
    A_long inputSolid;
    double opacity4;
    PF_LRect wantRect;
    PF_Boolean wantSolid;
  } cases[] = {
      {{50, 20, 300, 80}, 1, 100.0, {50, 20, 100, 80}, 1},
      {{100, 0, 200, 100}, 1, 100.0, {0, 0, 0, 0}, 1},
      {{-10, -10, 10, 10}, 1, 99.9, {0, 0, 10, 10}, 0},
      {{0, 0, 100, 100}, 0, 100.0, {0, 0, 100, 100}, 0},
  };
  // The request rectangle. The expected result is its intersection with the input's result
  // rectangle, e.g. {50,20,300,80} ∩ {0,0,100,100} = {50,20,100,80}, and edges that only touch
  // give {0,0,0,0}.
  input.output_request.rect = PF_LRect{0, 0, 100, 100};
  for (const auto& c : cases) {
    LayerCheckoutAnswer answer;
    answer.resultRect = c.inputRect;
    answer.maxResultRect = PF_LRect{-5, -6, 400, 401};
    answer.solid = c.inputSolid;
    host.setLayerCheckout(answer);
    // The opacity of point 4, in percent. 99.9 becomes 0.999, below the full-opacity threshold, so
    // solid is cleared even when the input is solid.
    host.setFloat(kParamOpacity1 + 4, c.opacity4);
    ASSERT_EQ(run(), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&output.result_rect, &c.wantRect, sizeof(PF_LRect)), 0)
        << output.result_rect.left << " " << output.result_rect.top << " "
        << output.result_rect.right << " " << output.result_rect.bottom;
    // The input's maximum result rectangle is passed through unchanged.
    EXPECT_EQ(output.max_result_rect.left, -5);
    EXPECT_EQ(output.max_result_rect.bottom, 401);
    EXPECT_EQ(output.solid, c.wantSolid);
    deletePreRenderData(record());
  }
  EXPECT_EQ(liveNothrowBlocks(), 0);
}

TEST_F(PreRender, GpuFlagFollowsTheFrameworkTest) {
  EXPECT_FALSE(ACVGpuFrameworkSupported(PF_GPU_Framework_NONE));
  // Frameworks 0..4 are tried with bit 0x4 already set. That bit must survive, and
  // GPU_RENDER_POSSIBLE may be added only for a framework the served table lists.
  for (PF_GPU_Framework framework = 0; framework <= 4; ++framework) {
    input.what_gpu = framework;
    output.flags = 0x4;
    ASSERT_EQ(run(), PF_Err_NONE);
    // This program links the Windows configuration.
    const PF_RenderOutputFlags want =
        servedframeworks::served(servedframeworks::kWindows, framework)
            ? (0x4 | PF_RenderOutputFlag_GPU_RENDER_POSSIBLE)
            : 0x4;
    EXPECT_EQ(output.flags, want) << "framework " << framework;
    deletePreRenderData(record());
  }
}

TEST_F(PreRender, RelativePositionMovesThePointsAndTheCacheKey) {
  host.setLayerSize(200, 100);
  host.setCheckbox(kParamRelativePosition, true);
  host.layer().objectType = AEGP_ObjectType_TEXT;
  host.layer().anchorType = AEGP_StreamType_TwoD_SPATIAL;
  host.layer().anchor = AEGP_ThreeDVal{120.0, 45.0, 0.0};
  ASSERT_EQ(run(), PF_Err_NONE);

  // Offset = anchor / layer size − 0.5: 120/200 − 0.5 = 0.1 and 45/100 − 0.5 = −0.05.
  const float offsetX = static_cast<float>(120.0 / 200.0 - 0.5);
  const float offsetY = static_cast<float>(45.0 / 100.0 - 0.5);
  EXPECT_EQ(offsetX, 0.1f);
  EXPECT_EQ(offsetY, -0.05f);
  // The cache key receives the x offset's four float bytes followed by the y offset's.
  std::vector<std::uint8_t> want(8);
  std::memcpy(want.data(), &offsetX, 4);
  std::memcpy(want.data() + 4, &offsetY, 4);
  EXPECT_EQ(host.lastMixIn(), want);

  const aecorv::PointArray base = aecorv::computeAnimatedPoints(record()->settings);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    // Each point is its base position plus the offset, compared bit for bit.
    EXPECT_EQ(bitsOf(record()->points[k].x), bitsOf(base[k].x + offsetX)) << i;
    EXPECT_EQ(bitsOf(record()->points[k].y), bitsOf(base[k].y + offsetY)) << i;
  }
  EXPECT_GT(record()->points[6].x, 1.0f);  // moved points may leave the layer
  deletePreRenderData(record());
}

// Every failure before the hand-over: the error, the host's output record as it was, and the
// record freed.
TEST_F(PreRender, FailuresFreeTheRecordAndLeaveTheOutput) {
  struct Case {
    const char* what;
    void (*arrange)(Host&);
    PF_Err want;
  };
  // Check-outs 1, 8, 23 and 24 correspond to indices 4, 18, 35 and 16 in the order the first test
  // pins down.
  const Case cases[] = {
      {"first check-out", [](Host& h) { h.calls().failNth("checkout_param", 1, 21); }, 21},
      {"first colour check-out", [](Host& h) { h.calls().failNth("checkout_param", 8, 22); }, 22},
      {"last opacity check-out", [](Host& h) { h.calls().failNth("checkout_param", 23, 23); }, 23},
      {"Relative Position check-out", [](Host& h) { h.calls().failNth("checkout_param", 24, 24); },
       24},
      {"relative offset",
       [](Host& h) {
         h.setCheckbox(kParamRelativePosition, true);
         h.layer().objectType = AEGP_ObjectType_VECTOR;
         h.calls().failNth("AEGP_GetEffectLayer", 1, 7);
       },
       7},
      {"mix-in absent", [](Host& h) { h.setMixInAbsent(true); }, PF_Err_BAD_CALLBACK_PARAM},
      {"mix-in error", [](Host& h) { h.calls().failNth("GuidMixInPtr", 1, 25); }, 25},
      {"input check-out",
       [](Host& h) {
         LayerCheckoutAnswer answer;
         answer.error = 26;
         h.setLayerCheckout(answer);
       },
       26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host per case keeps the failures and call records of one case from reaching the
    // next.
    Host fresh;
    declareParams(fresh);
    fresh.setLayerSize(64, 48);
    Host::Bind bind(fresh);
    c.arrange(fresh);
    PF_PreRenderCallbacks cb = fresh.preRenderCallbacks();
    // Pre-render uses the fresh host's callbacks. The fixture's callbacks are restored afterwards
    // so TearDown checks the fixture host.
    extra.cb = &cb;
    gNothrowAllocations = 0;
    EXPECT_EQ(smartPreRender(fresh.inData(), nullptr, &extra), c.want);
    // Exactly one allocation, the record, happened, and it was freed before the error was
    // returned.
    EXPECT_EQ(gNothrowAllocations.load(), 1);
    EXPECT_EQ(liveNothrowBlocks(), 0);
    EXPECT_TRUE(outputUntouched());
    EXPECT_TRUE(fresh.checkoutsBalanced()) << fresh.unbalancedCheckouts();
    EXPECT_TRUE(fresh.suitesBalanced()) << fresh.unbalancedSuites();
  }
  extra.cb = &callbacks;
}

// Host callbacks of pre-render that throw an integer at a chosen call and otherwise pass the
// call on to the simulated host's own callback.
enum class Thrower { kCheckoutParam, kMixIn, kCheckoutLayer };
// Host calls still allowed before the wrapper throws; 0 throws on the first call.
int gCallsBeforeThrow = 0;
A_Err gThrownCode = 0;
// Copies of the simulated host's own callbacks, which the throwing wrappers forward to.
PF_InteractCallbacks gHostInteract{};
PF_PreRenderCallbacks gHostPreRender{};

void throwWhenDue() {
  // Post-decrement: the call that finds 0 throws, and leaves the counter at −1, which the test
  // then checks.
  if (gCallsBeforeThrow-- == 0) {
    // Thrown as an A_Err, i.e. an integer, not an exception class.
    throw gThrownCode;
  }
}

PF_Err throwingCheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step,
                             A_u_long scale, PF_ParamDef* def) {
  throwWhenDue();
  return gHostInteract.checkout_param(ref, index, time, step, scale, def);
}

PF_Err throwingMixIn(PF_ProgPtr ref, A_u_long size, const void* buf) {
  throwWhenDue();
  return gHostPreRender.GuidMixInPtr(ref, size, buf);
}

PF_Err throwingCheckoutLayer(PF_ProgPtr ref, PF_ParamIndex index, A_long id,
                             const PF_RenderRequest* req, A_long time, A_long step, A_u_long scale,
                             PF_CheckoutResult* result) {
  throwWhenDue();
  return gHostPreRender.checkout_layer(ref, index, id, req, time, step, scale, result);
}

// Through the plug-in's EffectMain: a host callback that throws ends pre-render with the
// thrown integer, the record is freed on the way out (the plug-in's allocation comes through
// this program's allocation functions), and the host's output record stays as it was.
TEST(PreRenderThroughEffectMain, AThrowingHostCallbackFreesTheRecord) {
  const corvane::host::Plugin plugin(CORVANE_PLUGIN_WINDOWS);
  Host host(plugin);
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  host.setLayerSize(64, 48);
  host.setCheckbox(kParamRelativePosition, true);
  host.layer().objectType = AEGP_ObjectType_TEXT;

  const struct {
    const char* what;
    Thrower thrower;
    int callsBefore;
    A_Err code;
  } cases[] = {
      {"first parameter check-out", Thrower::kCheckoutParam, 0, 31},
      {"Relative Position check-out", Thrower::kCheckoutParam, 23, 32},
      {"cache-key mix-in", Thrower::kMixIn, 0, 33},
      {"input check-out", Thrower::kCheckoutLayer, 0, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy of the in-data, so replacing its checkout_param leaves the host's own in-data
    // unchanged.
    PF_InData in = *host.inData();
    PF_PreRenderCallbacks cb = host.preRenderCallbacks();
    // Saved before any replacement, so the wrappers forward to the real simulated callbacks.
    gHostInteract = in.inter;
    gHostPreRender = cb;
    gCallsBeforeThrow = c.callsBefore;
    gThrownCode = c.code;
    switch (c.thrower) {
      case Thrower::kCheckoutParam:
        in.inter.checkout_param = throwingCheckoutParam;
        break;
      case Thrower::kMixIn:
        cb.GuidMixInPtr = throwingMixIn;
        break;
      case Thrower::kCheckoutLayer:
        cb.checkout_layer = throwingCheckoutLayer;
        break;
    }
    PF_PreRenderInput input{};
    input.output_request.rect = PF_LRect{0, 0, 64, 48};
    input.output_request.channel_mask = 0xF;
    PF_PreRenderOutput output;
    std::memset(&output, kSentinel, sizeof(output));
    PF_PreRenderExtra extra{&input, &output, &cb};
    PF_OutData out = Host::freshOutData();
    host.calls().clear();
    gNothrowAllocations = 0;

    // The call goes through PF_Cmd_SMART_PRE_RENDER, and the thrown integer must come back as the
    // error.
    EXPECT_EQ(host.call(PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &extra), c.code);
    EXPECT_EQ(gCallsBeforeThrow, -1) << "the callback did not throw";
    EXPECT_EQ(gNothrowAllocations.load(), 1);
    EXPECT_EQ(liveNothrowBlocks(), 0);
    EXPECT_TRUE(holdsSentinel(output));
    EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

TEST_F(PreRender, StopsAtTheFirstFailedCheckout) {
  // The third check-out, index 8, fails with 22.
  host.calls().failNth("checkout_param", 3, 22);  // "Speed"
  EXPECT_EQ(run(), 22);
  EXPECT_EQ(checkedOutIndices(), (std::vector<std::int64_t>{4, 5, 8}));
  std::vector<std::int64_t> checkedIn;
  for (const auto& r : host.calls().records("checkin_param")) {
    checkedIn.push_back(r.args.at(0));
  }
  // Only the two successful check-outs are checked back in; the failed one is not.
  EXPECT_EQ(checkedIn, (std::vector<std::int64_t>{4, 5}));
  // Pre-render stops before the cache-key mix-in and before the input check-out.
  EXPECT_EQ(host.calls().count("GuidMixInPtr"), 0);
  EXPECT_EQ(host.calls().count("checkout_layer"), 0);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(PreRender, MixInAbsentStopsBeforeTheInputCheckout) {
  host.setMixInAbsent(true);
  // Callbacks are fetched again after the mix-in is removed, so the fixture's extra now carries a
  // null GuidMixInPtr.
  callbacks = host.preRenderCallbacks();
  ASSERT_EQ(callbacks.GuidMixInPtr, nullptr);
  EXPECT_EQ(run(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.calls().count("checkout_layer"), 0);
  // The record is freed even though this failure comes from a missing callback, not a host error.
  EXPECT_EQ(liveNothrowBlocks(), 0);
}

TEST_F(PreRender, AllocationFailure) {
  gFailNothrow = true;
  // The allocation failure is reported before any parameter check-out, and the output record stays
  // untouched.
  EXPECT_EQ(run(), PF_Err_OUT_OF_MEMORY);
  gFailNothrow = false;
  EXPECT_EQ(host.calls().count("checkout_param"), 0);
  EXPECT_TRUE(outputUntouched());
}

TEST_F(PreRender, MissingRecords) {
  // Each record the extra points to is left out in turn.
  PF_PreRenderExtra noInput{nullptr, &output, &callbacks};
  PF_PreRenderExtra noOutput{&input, nullptr, &callbacks};
  PF_PreRenderExtra noCallbacks{&input, &output, nullptr};
  EXPECT_EQ(smartPreRender(nullptr, nullptr, &extra), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smartPreRender(host.inData(), nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smartPreRender(host.inData(), nullptr, &noInput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smartPreRender(host.inData(), nullptr, &noOutput), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(smartPreRender(host.inData(), nullptr, &noCallbacks), PF_Err_BAD_CALLBACK_PARAM);
  // All five null cases are rejected before the record is allocated and before any host call.
  EXPECT_EQ(gNothrowAllocations.load(), 0);
  EXPECT_EQ(host.calls().size(), 0u);
  EXPECT_TRUE(outputUntouched());
}

TEST(IntersectRects, Cases) {
  const struct {
    PF_LRect a;
    PF_LRect b;
    PF_LRect want;
  } cases[] = {
      {{0, 0, 100, 100}, {50, 20, 300, 80}, {50, 20, 100, 80}},
      {{0, 0, 100, 100}, {100, 0, 200, 100}, {0, 0, 0, 0}},  // touching edges
      {{0, 0, 100, 100}, {0, 100, 100, 200}, {0, 0, 0, 0}},
      {{-50, -40, -10, -5}, {-30, -60, 20, -20}, {-30, -40, -10, -20}},
      {{10, 10, 20, 20}, {0, 0, 100, 100}, {10, 10, 20, 20}},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}},
      {{5, 5, 5, 9}, {0, 0, 100, 100}, {0, 0, 0, 0}},  // empty input
  };
  for (const auto& c : cases) {
    // Each case is run in both orders, so the intersection must be symmetric.
    for (const bool swap : {false, true}) {
      const PF_LRect r = swap ? intersectRects(c.b, c.a) : intersectRects(c.a, c.b);
      EXPECT_TRUE(r.left == c.want.left && r.top == c.want.top && r.right == c.want.right &&
                  r.bottom == c.want.bottom)
          << r.left << " " << r.top << " " << r.right << " " << r.bottom;
    }
  }
}

TEST(SettingsFullyOpaque, Threshold) {
  // Pins the bit pattern of the 0.99999 literal, so the next float below it is a known value.
  EXPECT_EQ(bitsOf(0.99999f), 0x3F7FFF58u);
  const float below = std::nextafter(0.99999f, 0.0f);
  const struct {
    float opacity;
    bool want;
  } cases[] = {
      {1.0f, true}, {0.99999f, true}, {below, false}, {99.9f * 0.01f, false}, {0.0f, false}};
  for (const auto& c : cases) {
    // Only colour i is changed while the others keep their defaults; the true cases show the
    // defaults count as opaque. So any single colour below 0.99999 makes the settings not opaque.
    for (int i = 0; i < aecorv::kPointCount; ++i) {
      aecorv::RenderSettings settings;
      settings.colors[static_cast<size_t>(i)].a = c.opacity;
      EXPECT_EQ(settingsFullyOpaque(settings), c.want) << c.opacity << " at " << i;
    }
  }
}

class LegacyRenderDirect : public ::testing::Test {
 protected:
  // The params array points at copies of the host's declared defaults, so tests can edit a def or
  // null out an entry without touching the host.
  void SetUp() override {
    declareParams(host);
    host.setLayerSize(16, 16);
    for (int i = 0; i < kParamCount; ++i) {
      defs[static_cast<size_t>(i)] = host.paramDef(i);
      params[static_cast<size_t>(i)] = &defs[static_cast<size_t>(i)];
    }
  }
  Host host;
  std::array<PF_ParamDef, kParamCount> defs{};
  std::array<PF_ParamDef*, kParamCount> params{};
};

TEST_F(LegacyRenderDirect, MissingPointers) {
  World output(PixelFormat::k8, 4, 4);
  // Null in-data, a null params array and a null output world each give PF_Err_BAD_CALLBACK_PARAM.
  EXPECT_EQ(legacyRender(nullptr, nullptr, params.data(), output.get()), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(legacyRender(host.inData(), nullptr, nullptr, output.get()), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(legacyRender(host.inData(), nullptr, params.data(), nullptr),
            PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(LegacyRenderDirect, FailedOffsetWritesNothing) {
  defs[kParamRelativePosition].u.bd.value = 1;
  host.layer().flags = AEGP_LayerFlag_COLLAPSE;
  // With Relative Position on and the collapse flag set, the transform query fails with 7.
  host.calls().failNth("AEGP_GetLayerToWorldXform", 1, 7);
  World output(PixelFormat::k16, 4, 4);
  output.fillBytes(0x3C);
  // The error is returned before abort is asked or the output format is queried.
  EXPECT_EQ(legacyRender(host.inData(), nullptr, params.data(), output.get()), 7);
  EXPECT_EQ(host.calls().count("abort"), 0);
  EXPECT_EQ(host.calls().count("PF_GetPixelFormat"), 0);
  // 0x3C in both bytes of a 16-bit channel: the output is exactly as it was filled.
  EXPECT_EQ(output.pixel16(3, 3).alpha, 0x3C3C);
  EXPECT_EQ(output.pixel16(0, 0).blue, 0x3C3C);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// The input's alpha at (x, y): every value from transparent to opaque across the layer.
A_u_char legacyInputAlpha(A_long x, A_long y) {
  return static_cast<A_u_char>((x * 37 + y * 11) % 256);
}

// The record the legacy render builds from the array's values, for the expected pixels.
ACVRenderInfo legacyInfo(Host& host, PF_ParamDef** params) {
  ACVRenderInfo info;
  readSettingsFromParams(host.inData(), params, info.settings);
  info.layerWidth = 16;
  info.layerHeight = 16;
  info.points = aecorv::computeAnimatedPoints(info.settings);
  return info;
}

TEST_F(LegacyRenderDirect, RendersTheArraysValuesWithoutCheckouts) {
  defs[kParamSeed].u.fs_d.value = 5.0;
  // Opacity 40 percent for colour index 3.
  defs[kParamOpacity1 + 3].u.fs_d.value = 40.0;
  World input(PixelFormat::k8, 16, 16);
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 16; ++x) {
      input.pixel8(x, y) = PF_Pixel{legacyInputAlpha(x, y), 0, 0, 0};
    }
  }
  // The input layer parameter carries the input world itself.
  defs[kParamInput].u.ld = *input.get();
  World output(PixelFormat::k32f, 16, 16);
  ASSERT_EQ(legacyRender(host.inData(), nullptr, params.data(), output.get()), PF_Err_NONE);
  // The legacy render takes its values straight from the array: no parameter check-outs and no
  // cache-key mix-in.
  EXPECT_EQ(host.calls().count("checkout_param"), 0);
  EXPECT_EQ(host.calls().count("GuidMixInPtr"), 0);

  const ACVRenderInfo info = legacyInfo(host, params.data());
  EXPECT_EQ(info.settings.seed, 5);
  EXPECT_EQ(bitsOf(info.settings.colors[3].a), 0x3ECCCCCCu);
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 16; ++x) {
      float want[4];
      float got[4];
      const float alpha = static_cast<float>(legacyInputAlpha(x, y)) / 255.0f;
      expectedChannels(PixelFormat::k32f, expectedPixel(info, 0, 0, x, y, alpha), want);
      storedChannels(output, x, y, got);
      EXPECT_TRUE(sameChannels(got, want)) << x << ", " << y;
    }
  }
}

// Without the array's input entry there is no input world: every pixel takes input alpha 1.
TEST_F(LegacyRenderDirect, MissingInputEntryRendersWithoutAnInput) {
  World transparent(PixelFormat::k8, 16, 16);
  transparent.fill(corvane::host::PixelValue{0.0f, 0.0f, 0.0f, 0.0f});
  defs[kParamInput].u.ld = *transparent.get();  // what the missing entry must not stand for
  // The entry is removed from the array, while the def behind it still holds a transparent world.
  params[kParamInput] = nullptr;
  World output(PixelFormat::k32f, 16, 16);
  ASSERT_EQ(legacyRender(host.inData(), nullptr, params.data(), output.get()), PF_Err_NONE);
  const ACVRenderInfo info = legacyInfo(host, params.data());
  int opaque = 0;
  for (A_long y = 0; y < 16; ++y) {
    for (A_long x = 0; x < 16; ++x) {
      float want[4];
      float got[4];
      expectedChannels(PixelFormat::k32f, expectedPixel(info, 0, 0, x, y, 1.0f), want);
      storedChannels(output, x, y, got);
      EXPECT_TRUE(sameChannels(got, want)) << x << ", " << y;
      // got[0] is alpha, so a transparent input would leave this count at 0.
      opaque += got[0] > 0.0f ? 1 : 0;
    }
  }
  // All 256 pixels are positive, which shows the transparent world in the def was never read.
  EXPECT_EQ(opaque, 256);
}

}  // namespace
