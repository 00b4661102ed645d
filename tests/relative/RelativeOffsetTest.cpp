// The relative-position offset against the simulated host: which layers qualify, the
// anchor read, the layer transform, the camera projection of 3-D layers, and every failure
// passed on with the offset untouched and every suite given back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ACVProjection.h"
#include "ACVRelativePosition.h"
#include "corvane/host/Host.h"

namespace {

using corvane::host::Host;
using corvane::host::identityMatrix;
using corvane::host::LayerData;
using corvane::host::SuiteMissing;

// Composition size; the offset divides composition pixels by these.
constexpr A_long kWidth = 640;
constexpr A_long kHeight = 360;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Sentinel offset in place before each call; every failure must leave it exactly as is.
const aecorv::Vec2 kUntouched{12.5f, -3.25f};

// The offset of a composition point, as the computation rounds it.
float offsetX(double compX) { return static_cast<float>(compX / kWidth - 0.5); }
float offsetY(double compY) { return static_cast<float>(compY / kHeight - 0.5); }

// A text layer of kWidth x kHeight at 2 s (48/24) with square pixels.
void setUp2D(Host& host) {
  host.setLayerSize(kWidth, kHeight);
  host.setTime(48, 1, 24);
  host.setPixelAspectRatio({1, 1});
  // A text layer qualifies on its own, so the default setup takes the full computation path.
  host.layer().objectType = AEGP_ObjectType_TEXT;
}

// The same layer made 3-D, with a 3-D anchor in front of an identity camera.
void setUp3D(Host& host) {
  setUp2D(host);
  // The 3-D flag together with a 3-D spatial anchor sends the computation through the camera
  // projection.
  host.layer().flags = AEGP_LayerFlag_LAYER_IS_3D;
  host.layer().anchorType = AEGP_StreamType_ThreeD_SPATIAL;
  host.layer().anchor = AEGP_ThreeDVal{120.0, -45.0, 800.0};
  host.layer().camera = identityMatrix();
}

struct Outcome {
  PF_Err err;
  aecorv::Vec2 offset;
};

Outcome resolve(Host& host) {
  // Starting from the sentinel lets callers tell a written offset from an untouched one.
  Outcome o{PF_Err_NONE, kUntouched};
  o.err = ACVResolveRelativeOffset(host.inData(), o.offset);
  return o;
}

void expectUntouched(const Outcome& o) {
  EXPECT_EQ(o.offset.x, kUntouched.x);
  EXPECT_EQ(o.offset.y, kUntouched.y);
}

// The log's names without the releases, which the cache makes in its own order.
std::vector<std::string> callsWithoutReleases(const Host& host) {
  std::vector<std::string> names;
  for (const auto& r : host.calls().records()) {
    if (r.name == "ReleaseSuite") continue;
    // Suite acquisitions carry the suite's name, so the expected lists can say which suite was
    // taken when.
    names.push_back(r.name == "AcquireSuite" ? r.name + " " + r.text : r.name);
  }
  return names;
}

// ---- qualification ----------------------------------------------------------------------------

struct QualifyCase {
  AEGP_ObjectType type;
  AEGP_LayerFlags flags;
  bool qualifies;
};

TEST(RelativeOffset, QualificationByTypeAndCollapseFlag) {
  // Text and vector layers qualify with no flags; every other object type, the unknown 7 included,
  // qualifies only with the collapse flag. The mask case sets every flag except collapse and 3-D,
  // showing no other flag qualifies a layer while keeping it on the 2-D path.
  const QualifyCase cases[] = {
      {AEGP_ObjectType_AV, 0, false},
      {AEGP_ObjectType_LIGHT, 0, false},
      {AEGP_ObjectType_CAMERA, 0, false},
      {AEGP_ObjectType_NONE, 0, false},
      {7, 0, false},
      {AEGP_ObjectType_AV, ~AEGP_LayerFlag_COLLAPSE & ~AEGP_LayerFlag_LAYER_IS_3D, false},
      {AEGP_ObjectType_TEXT, 0, true},
      {AEGP_ObjectType_VECTOR, 0, true},
      {AEGP_ObjectType_AV, AEGP_LayerFlag_COLLAPSE, true},
      {AEGP_ObjectType_CAMERA, AEGP_LayerFlag_COLLAPSE, true},
  };
  for (const QualifyCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " flags " << c.flags);
    Host host;
    setUp2D(host);
    host.layer().objectType = c.type;
    host.layer().flags = c.flags;
    // An anchor at the origin makes a qualifying layer land at (-0.5, -0.5), distinct from the (0,
    // 0) a non-qualifying layer gets.
    host.layer().anchor = AEGP_ThreeDVal{0.0, 0.0, 0.0};
    const Outcome o = resolve(host);
    ASSERT_EQ(o.err, PF_Err_NONE);
    EXPECT_EQ(o.offset.x, c.qualifies ? -0.5f : 0.0f);
    EXPECT_EQ(o.offset.y, c.qualifies ? -0.5f : 0.0f);
    // A non-qualifying layer never converts the time and never takes the stream suite.
    EXPECT_EQ(host.calls().count("AEGP_ConvertEffectToCompTime"), c.qualifies ? 1 : 0);
    EXPECT_EQ(host.acquireCount(kAEGPStreamSuite), c.qualifies ? 1 : 0);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

TEST(RelativeOffset, NonQualifyingLayerAsksNothingMore) {
  Host host;
  setUp2D(host);
  host.layer().objectType = AEGP_ObjectType_AV;
  // A stream suite that fails to load would fail a qualifying layer; here it must go unnoticed.
  host.setSuiteMissing(kAEGPStreamSuite, kAEGPStreamSuiteVersion11, SuiteMissing::kError);
  const Outcome o = resolve(host);
  ASSERT_EQ(o.err, PF_Err_NONE);
  EXPECT_EQ(o.offset.x, 0.0f);
  EXPECT_EQ(o.offset.y, 0.0f);
  const std::vector<std::string> expected = {"AcquireSuite AEGP PF Interface Suite",
                                             "AcquireSuite AEGP Layer Suite", "AEGP_GetEffectLayer",
                                             "AEGP_GetLayerFlags", "AEGP_GetLayerObjectType"};
  EXPECT_EQ(callsWithoutReleases(host), expected);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST(RelativeOffset, QualifyingLayerCallOrderAndArguments) {
  Host host;
  setUp2D(host);
  // A composition time unlike the effect time 48/24 shows which time each later call receives.
  host.layer().compTime = A_Time{4800, 2400};
  ASSERT_EQ(resolve(host).err, PF_Err_NONE);
  const std::vector<std::string> expected = {"AcquireSuite AEGP PF Interface Suite",
                                             "AcquireSuite AEGP Layer Suite",
                                             "AEGP_GetEffectLayer",
                                             "AEGP_GetLayerFlags",
                                             "AEGP_GetLayerObjectType",
                                             "AEGP_ConvertEffectToCompTime",
                                             "AcquireSuite AEGP Stream Suite",
                                             "AEGP_GetLayerStreamValue",
                                             "AEGP_GetLayerToWorldXform"};
  EXPECT_EQ(callsWithoutReleases(host), expected);
  // The conversion gets the effect time; the stream read and the transform both get the converted
  // 4800/2400.
  EXPECT_EQ(host.calls().records("AEGP_ConvertEffectToCompTime").at(0).args,
            (std::vector<std::int64_t>{48, 24}));
  // Anchor point stream, composition time mode, the converted time, expressions applied.
  EXPECT_EQ(host.calls().records("AEGP_GetLayerStreamValue").at(0).args,
            (std::vector<std::int64_t>{AEGP_LayerStream_ANCHORPOINT, AEGP_LTimeMode_CompTime, 4800,
                                       2400, 0}));
  EXPECT_EQ(host.calls().records("AEGP_GetLayerToWorldXform").at(0).args,
            (std::vector<std::int64_t>{4800, 2400}));
  for (const auto& r : host.calls().records("AcquireSuite")) {
    const std::int64_t version = r.args.at(0);
    // A suite other than these three maps to -1 and fails the check, so the 2-D path takes no
    // other suite.
    const std::int64_t wanted = r.text == kAEGPPFInterfaceSuite ? 1
                                : r.text == kAEGPLayerSuite     ? 15
                                : r.text == kAEGPStreamSuite    ? 11
                                                                : -1;
    EXPECT_EQ(version, wanted) << r.text;
  }
  // The stream suite is given back exactly once, even though the log order of releases is not
  // checked.
  EXPECT_EQ(host.releaseCount(kAEGPStreamSuite), 1);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

// ---- 2-D anchors and the layer transform --------------------------------------------------

struct AnchorCase {
  const char* what;
  AEGP_StreamType type;
  AEGP_ThreeDVal anchor;
  A_Matrix4 layerToWorld;
  double compX, compY;  // where the anchor lands in the composition
};

A_Matrix4 translated(double tx, double ty) {
  A_Matrix4 m = identityMatrix();
  m.mat[3][0] = tx;
  m.mat[3][1] = ty;
  return m;
}

// x picks up z: shows whether the anchor's z reaches the transform.
A_Matrix4 zIntoX() {
  A_Matrix4 m = identityMatrix();
  m.mat[2][0] = 1.0;
  return m;
}

TEST(RelativeOffset, AnchorThroughTheLayerTransform) {
  const double w = kWidth;
  const double h = kHeight;
  // 2-D stream types drop the anchor's z and 3-D types keep it: through zIntoX, the anchor (10,
  // 20, 50) lands at x = 10 or at x = 10 + 50 = 60. The uneven case adds the translation: 100.3 -
  // 3.1 = 97.2 and 7.7 + 2.9 = 10.6.
  const AnchorCase cases[] = {
      {"centre", AEGP_StreamType_TwoD_SPATIAL, {w / 2, h / 2, 0}, identityMatrix(), w / 2, h / 2},
      {"top left", AEGP_StreamType_TwoD, {0, 0, 0}, identityMatrix(), 0, 0},
      {"bottom right", AEGP_StreamType_TwoD_SPATIAL, {w, h, 0}, identityMatrix(), w, h},
      {"moved right by its width", AEGP_StreamType_TwoD, {0, 0, 0}, translated(w, 0), w, 0},
      {"uneven", AEGP_StreamType_TwoD, {100.3, 7.7, 0}, translated(-3.1, 2.9), 97.2, 10.6},
      {"2-D stream ignores z", AEGP_StreamType_TwoD_SPATIAL, {10, 20, 50}, zIntoX(), 10, 20},
      {"3-D stream keeps z", AEGP_StreamType_ThreeD_SPATIAL, {10, 20, 50}, zIntoX(), 60, 20},
      {"3-D stream, other", AEGP_StreamType_ThreeD, {10, 20, 50}, zIntoX(), 60, 20},
  };
  for (const AnchorCase& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    setUp2D(host);
    host.layer().anchorType = c.type;
    host.layer().anchor = c.anchor;
    host.layer().layerToWorld = c.layerToWorld;
    const Outcome o = resolve(host);
    ASSERT_EQ(o.err, PF_Err_NONE);
    // FLOAT_EQ allows four units in the last place, which absorbs the rounding of the decimal sums
    // above.
    EXPECT_FLOAT_EQ(o.offset.x, offsetX(c.compX));
    EXPECT_FLOAT_EQ(o.offset.y, offsetY(c.compY));
  }
}

TEST(RelativeOffset, ReferenceOffsets) {
  struct Case {
    AEGP_ThreeDVal anchor;
    A_Matrix4 m;
    float x, y;
  };
  // Exact expected offsets: the centre gives 0, the corners ±0.5, and a move by the full width
  // takes the origin to x = 0.5.
  const Case cases[] = {
      {{kWidth / 2.0, kHeight / 2.0, 0}, identityMatrix(), 0.0f, 0.0f},
      {{0, 0, 0}, identityMatrix(), -0.5f, -0.5f},
      {{kWidth, kHeight, 0}, identityMatrix(), 0.5f, 0.5f},
      {{0, 0, 0}, translated(kWidth, 0), 0.5f, -0.5f},
  };
  for (const Case& c : cases) {
    Host host;
    setUp2D(host);
    host.layer().anchor = c.anchor;
    host.layer().layerToWorld = c.m;
    const Outcome o = resolve(host);
    ASSERT_EQ(o.err, PF_Err_NONE);
    EXPECT_EQ(o.offset.x, c.x);
    EXPECT_EQ(o.offset.y, c.y);
  }
}

TEST(RelativeOffset, HomogeneousWeightOfTheLayerTransform) {
  // 1e-9 is rejected and 2e-9 accepted, the same weight limit transformPoint keeps.
  for (double weight : {1e-9, 2e-9}) {
    SCOPED_TRACE(weight);
    Host host;
    setUp2D(host);
    host.layer().anchor = AEGP_ThreeDVal{0, 0, 0};
    // Translation only, written with the weight so the divided point is (w, 0).
    A_Matrix4 m = {};
    // Dividing by the weight gives x = 640·weight / weight = 640 and y = 0, so an accepted weight
    // yields (0.5, -0.5).
    m.mat[0][0] = m.mat[1][1] = m.mat[2][2] = 1.0;
    m.mat[3][0] = kWidth * weight;
    m.mat[3][3] = weight;
    host.layer().layerToWorld = m;
    const Outcome o = resolve(host);
    if (weight == 1e-9) {
      EXPECT_EQ(o.err, PF_Err_BAD_CALLBACK_PARAM);
      expectUntouched(o);
    } else {
      ASSERT_EQ(o.err, PF_Err_NONE);
      EXPECT_FLOAT_EQ(o.offset.x, 0.5f);
      EXPECT_FLOAT_EQ(o.offset.y, -0.5f);
    }
  }
}

// ---- failures of the computation itself ------------------------------------------------------

struct BadCase {
  const char* what;
  void (*setUp)(Host&);
  PF_Err expected;
};

// Each case breaks one input of the 2-D path. In the range cases, 3.5e38·640 / 640 - 0.5 is above
// the float maximum of about 3.4e38, and -1e300 / 360 is far below its minimum, so both fail after
// the double arithmetic succeeds.
const BadCase kBadCases[] = {
    {"no effect layer", [](Host& h) { h.layer().hasLayer = false; }, PF_Err_BAD_CALLBACK_PARAM},
    {"composition time scale 0",
     [](Host& h) {
       h.layer().compTime = A_Time{10, 0};
     },
     PF_Err_BAD_CALLBACK_PARAM},
    {"no-data stream", [](Host& h) { h.layer().anchorType = AEGP_StreamType_NO_DATA; },
     PF_Err_BAD_CALLBACK_PARAM},
    {"1-D stream", [](Host& h) { h.layer().anchorType = AEGP_StreamType_OneD; },
     PF_Err_BAD_CALLBACK_PARAM},
    {"stream type 9", [](Host& h) { h.layer().anchorType = 9; }, PF_Err_BAD_CALLBACK_PARAM},
    {"stream type -1", [](Host& h) { h.layer().anchorType = -1; }, PF_Err_BAD_CALLBACK_PARAM},
    {"anchor x NaN",
     [](Host& h) {
       h.layer().anchor = AEGP_ThreeDVal{kNaN, 1, 0};
     },
     PF_Err_BAD_CALLBACK_PARAM},
    {"anchor y infinite",
     [](Host& h) {
       h.layer().anchor = AEGP_ThreeDVal{1, -kInf, 0};
     },
     PF_Err_BAD_CALLBACK_PARAM},
    {"3-D anchor z NaN",
     [](Host& h) {
       h.layer().anchorType = AEGP_StreamType_ThreeD;
       h.layer().anchor = AEGP_ThreeDVal{1, 1, kNaN};
     },
     PF_Err_BAD_CALLBACK_PARAM},
    {"matrix entry NaN", [](Host& h) { h.layer().layerToWorld.mat[1][3] = kNaN; },
     PF_Err_BAD_CALLBACK_PARAM},
    {"matrix entry infinite", [](Host& h) { h.layer().layerToWorld.mat[3][0] = kInf; },
     PF_Err_BAD_CALLBACK_PARAM},
    {"transformed point overflows",
     [](Host& h) {
       // 1e300·1e10 = 1e310 overflows the double before any divide.
       h.layer().anchor = AEGP_ThreeDVal{1e300, 0, 0};
       h.layer().layerToWorld.mat[0][0] = 1e10;
     },
     PF_Err_BAD_CALLBACK_PARAM},
    {"offset beyond float range",
     [](Host& h) { h.layer().layerToWorld = translated(3.5e38 * kWidth, 0); },
     PF_Err_BAD_CALLBACK_PARAM},
    {"offset y beyond float range", [](Host& h) { h.layer().layerToWorld = translated(0, -1e300); },
     PF_Err_BAD_CALLBACK_PARAM},
};

TEST(RelativeOffset, FailuresLeaveTheOffsetAndReleaseTheSuites) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.what);
    Host host;
    setUp2D(host);
    c.setUp(host);
    const Outcome o = resolve(host);
    EXPECT_EQ(o.err, c.expected);
    expectUntouched(o);
    // Every failure leaves the sentinel in place and gives back each suite acquired before it.
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

TEST(RelativeOffset, LargestOffsetThatFitsAFloat) {
  Host host;
  setUp2D(host);
  host.layer().anchor = AEGP_ThreeDVal{0, 0, 0};
  // 3.0e38 stays below the float maximum, so the offset is accepted and only rounded to float.
  host.layer().layerToWorld = translated(3.0e38 * kWidth, 0);
  const Outcome o = resolve(host);
  ASSERT_EQ(o.err, PF_Err_NONE);
  EXPECT_EQ(o.offset.x, static_cast<float>(3.0e38 * kWidth / kWidth - 0.5));
}

struct EntryCase {
  const char* what;
  void (*breakIt)(PF_InData&);
};

TEST(RelativeOffset, EntryChecksAskNothingOfTheHost) {
  // Each case breaks one field of a copy of the in-data; the host records no call at all, so these
  // checks come before any suite is acquired.
  const EntryCase cases[] = {
      {"effect_ref null", [](PF_InData& in) { in.effect_ref = nullptr; }},
      {"basic suite null", [](PF_InData& in) { in.pica_basicP = nullptr; }},
      {"width 0", [](PF_InData& in) { in.width = 0; }},
      {"width negative", [](PF_InData& in) { in.width = -640; }},
      {"height 0", [](PF_InData& in) { in.height = 0; }},
      {"height negative", [](PF_InData& in) { in.height = -1; }},
      {"time_scale 0", [](PF_InData& in) { in.time_scale = 0; }},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    setUp2D(host);
    // A copy, so the host's own in-data stays intact for the checks that follow.
    PF_InData in = *host.inData();
    c.breakIt(in);
    aecorv::Vec2 offset = kUntouched;
    EXPECT_EQ(ACVResolveRelativeOffset(&in, offset), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(offset.x, kUntouched.x);
    EXPECT_EQ(offset.y, kUntouched.y);
    EXPECT_EQ(host.calls().size(), 0u);
  }
  aecorv::Vec2 offset = kUntouched;
  // A null in-data pointer is rejected the same way.
  EXPECT_EQ(ACVResolveRelativeOffset(nullptr, offset), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(offset.x, kUntouched.x);
}

// ---- host failures, passed on unchanged ---------------------------------------------------

struct HostFailCase {
  const char* function;
  PF_Err err;
};

TEST(RelativeOffset, HostCallFailuresArePassedOnUnchanged) {
  // A 3-D text layer with square in-data pixels reaches every host function.
  const HostFailCase cases[] = {
      {"AEGP_GetEffectLayer", 7},        {"AEGP_GetLayerFlags", 13},
      {"AEGP_GetLayerObjectType", 512},  {"AEGP_ConvertEffectToCompTime", 4},
      {"AEGP_GetLayerStreamValue", 516}, {"AEGP_GetLayerToWorldXform", -1},
      {"AEGP_GetEffectCameraMatrix", 9}, {"AEGP_GetLayerParentComp", 21},
      {"AEGP_GetItemFromComp", 1},       {"AEGP_GetItemPixelAspectRatio", 0x7FFFFFFF},
  };
  {
    // First confirms that the 3-D path with square pixels calls each listed function exactly once,
    // so failing the first call of each reaches every one of them.
    Host host;
    setUp3D(host);
    ASSERT_EQ(resolve(host).err, PF_Err_NONE);
    for (const HostFailCase& c : cases) {
      EXPECT_EQ(host.calls().count(c.function), 1) << c.function;
    }
  }
  for (const HostFailCase& c : cases) {
    SCOPED_TRACE(c.function);
    Host host;
    setUp3D(host);
    // The codes are arbitrary, -1 and 0x7FFFFFFF included, and each must come back exactly as the
    // host returned it.
    host.calls().failNth(c.function, 1, c.err);
    const Outcome o = resolve(host);
    EXPECT_EQ(o.err, c.err);
    expectUntouched(o);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

struct SuiteCase {
  const char* name;
  int32_t version;
};

TEST(RelativeOffset, MissingSuitesGive516AndReleaseTheOthers) {
  // For each of the five suites, an acquisition that errors and one that hands back a null pointer
  // both become PF_Err_BAD_CALLBACK_PARAM, with the suites already held released.
  const SuiteCase suites[] = {
      {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1},
      {kAEGPLayerSuite, kAEGPLayerSuiteVersion15},
      {kAEGPStreamSuite, kAEGPStreamSuiteVersion11},
      {kAEGPCompSuite, kAEGPCompSuiteVersion21},
      {kAEGPItemSuite, kAEGPItemSuiteVersion14},
  };
  for (const SuiteCase& s : suites) {
    for (SuiteMissing how : {SuiteMissing::kError, SuiteMissing::kNull}) {
      SCOPED_TRACE(testing::Message()
                   << s.name << (how == SuiteMissing::kNull ? " null" : " error"));
      Host host;
      setUp3D(host);
      host.setSuiteMissing(s.name, s.version, how);
      const Outcome o = resolve(host);
      EXPECT_EQ(o.err, PF_Err_BAD_CALLBACK_PARAM);
      expectUntouched(o);
      EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    }
  }
  // Any acquisition error, not only "missing", is a missing suite to the cache.
  for (int nth = 1; nth <= 5; ++nth) {
    SCOPED_TRACE(nth);
    Host host;
    setUp3D(host);
    // The 3-D path with square pixels takes five suites, so nth = 1 to 5 fails each in turn; the
    // host's 7 still comes out as PF_Err_BAD_CALLBACK_PARAM.
    host.calls().failNth("AcquireSuite", nth, 7);
    const Outcome o = resolve(host);
    EXPECT_EQ(o.err, PF_Err_BAD_CALLBACK_PARAM);
    expectUntouched(o);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

// ---- exceptions thrown by the host's functions -----------------------------------------------

// A basic suite in front of the simulated host's: it hands out the host's suites, with one
// function replaced by one that throws, and gives every suite back to the host.
enum class Thrower { kGetEffectLayer, kGetLayerToWorldXform, kGetEffectCameraMatrix };
// kDouble throws a plain double, a value not derived from std::exception.
enum class Thrown { kBadAlloc, kRuntimeError, kDouble };

// The basic suite's functions take no context pointer, so the host's basic suite, the chosen
// thrower and the copied suite tables live here and each case resets them.
const SPBasicSuite* gHostBasic = nullptr;
Thrower gThrower = Thrower::kGetEffectLayer;
Thrown gThrown = Thrown::kBadAlloc;
AEGP_PFInterfaceSuite1 gPfSuite = {};
AEGP_LayerSuite15 gLayerSuite = {};

[[noreturn]] void throwIt() {
  // bad_alloc and runtime_error return through their throws; only kDouble falls out of the switch
  // to the double.
  switch (gThrown) {
    case Thrown::kBadAlloc:
      throw std::bad_alloc();
    case Thrown::kRuntimeError:
      throw std::runtime_error("host failure");
    case Thrown::kDouble:
      break;
  }
  throw 2.5;
}

A_Err throwingGetEffectLayer(PF_ProgPtr, AEGP_LayerH*) { throwIt(); }
A_Err throwingGetLayerToWorldXform(AEGP_LayerH, const A_Time*, A_Matrix4*) { throwIt(); }
A_Err throwingGetEffectCameraMatrix(PF_ProgPtr, const A_Time*, A_Matrix4*, A_FpLong*, A_short*,
                                    A_short*) {
  throwIt();
}

// Forwards to the host; on success it replaces the PF interface or layer suite with a copy that
// has one function swapped, and passes any other suite through. A failed or null acquisition is
// returned unchanged.
SPErr acquireWithThrower(const char* name, int32_t version, const void** suite) {
  const SPErr err = gHostBasic->AcquireSuite(name, version, suite);
  if (err != 0 || *suite == nullptr) {
    return err;
  }
  if (std::strcmp(name, kAEGPPFInterfaceSuite) == 0) {
    // Copying the table leaves the host's own suite unchanged while the computation calls through
    // the modified copy.
    gPfSuite = *static_cast<const AEGP_PFInterfaceSuite1*>(*suite);
    if (gThrower == Thrower::kGetEffectLayer) gPfSuite.AEGP_GetEffectLayer = throwingGetEffectLayer;
    if (gThrower == Thrower::kGetEffectCameraMatrix) {
      gPfSuite.AEGP_GetEffectCameraMatrix = throwingGetEffectCameraMatrix;
    }
    *suite = &gPfSuite;
  } else if (std::strcmp(name, kAEGPLayerSuite) == 0) {
    gLayerSuite = *static_cast<const AEGP_LayerSuite15*>(*suite);
    if (gThrower == Thrower::kGetLayerToWorldXform) {
      gLayerSuite.AEGP_GetLayerToWorldXform = throwingGetLayerToWorldXform;
    }
    *suite = &gLayerSuite;
  }
  return err;
}

// Releases go to the host under the same name and version, so the copies count as the host's
// suites and the balance check still holds.
SPErr releaseToHost(const char* name, int32_t version) {
  return gHostBasic->ReleaseSuite(name, version);
}

struct ThrowCase {
  Thrower where;
  Thrown what;
  PF_Err expected;
  int suitesHeld;  // suites the computation holds when the exception comes
};

TEST(RelativeOffset, ExceptionsFromTheHostGive4Or512AndReleaseTheSuites) {
  // bad_alloc becomes PF_Err_OUT_OF_MEMORY, and any other exception, a double included,
  // PF_Err_INTERNAL_STRUCT_DAMAGED. The held counts show the order: the effect layer is asked for
  // after two suites, the transform and the camera after the stream suite, and the composition and
  // item suites are not yet taken when the camera is asked for.
  const ThrowCase cases[] = {
      {Thrower::kGetEffectLayer, Thrown::kBadAlloc, PF_Err_OUT_OF_MEMORY, 2},
      {Thrower::kGetEffectLayer, Thrown::kRuntimeError, PF_Err_INTERNAL_STRUCT_DAMAGED, 2},
      {Thrower::kGetLayerToWorldXform, Thrown::kBadAlloc, PF_Err_OUT_OF_MEMORY, 3},
      {Thrower::kGetLayerToWorldXform, Thrown::kDouble, PF_Err_INTERNAL_STRUCT_DAMAGED, 3},
      {Thrower::kGetEffectCameraMatrix, Thrown::kBadAlloc, PF_Err_OUT_OF_MEMORY, 3},
      {Thrower::kGetEffectCameraMatrix, Thrown::kRuntimeError, PF_Err_INTERNAL_STRUCT_DAMAGED, 3},
  };
  SPBasicSuite basic = {};
  basic.AcquireSuite = acquireWithThrower;
  basic.ReleaseSuite = releaseToHost;
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "thrower " << static_cast<int>(c.where) << " thrown "
                                    << static_cast<int>(c.what));
    Host host;
    setUp3D(host);
    // Set per case, since the forwarding functions reach the current host only through this
    // pointer.
    gHostBasic = host.inData()->pica_basicP;
    gThrower = c.where;
    gThrown = c.what;
    PF_InData in = *host.inData();
    in.pica_basicP = &basic;
    aecorv::Vec2 offset = kUntouched;
    EXPECT_EQ(ACVResolveRelativeOffset(&in, offset), c.expected);
    EXPECT_EQ(offset.x, kUntouched.x);
    EXPECT_EQ(offset.y, kUntouched.y);
    // Acquisitions stop at the throw, so the host's count equals the suites held at that moment.
    EXPECT_EQ(host.calls().count("AcquireSuite"), c.suitesHeld);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

// ---- 3-D layers: the camera projection ----------------------------------------------------

// Composition pixels of a world point through an identity camera: (x·d / z + W / 2, ...).
double projectX(double x, double z, double d, double planeWidth) {
  // x·d is formed before the divide by z, an order that changes the rounding. For example x = 120,
  // z = 800, d = 1000, W = 640 gives 120000 / 800 + 320 = 470.
  return (x * d) / z + planeWidth * 0.5;
}

TEST(RelativeOffset, ThreeDLayerFollowsTheCameraProjection) {
  struct Case {
    AEGP_ThreeDVal world;
    double distance;
    A_short planeW, planeH;
  };
  // A depth of 2e-9 is just above the 1e-9 limit and is accepted; the negative depth flips the
  // sign of the projected coordinates.
  const Case cases[] = {
      {{120.0, -45.0, 800.0}, 1000.0, kWidth, kHeight},
      {{-33.5, 17.25, 250.0}, 1777.7, 1920, 1080},
      {{120.0, -45.0, -800.0}, 1000.0, kWidth, kHeight},  // behind the camera
      {{5.0, 5.0, 2e-9}, 1.0, kWidth, kHeight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.world.z);
    Host host;
    setUp3D(host);
    host.setPixelAspectRatio({10, 11});  // not square: the camera is used as given
    host.layer().anchor = c.world;
    host.layer().cameraDistance = c.distance;
    host.layer().planeWidth = c.planeW;
    host.layer().planeHeight = c.planeH;
    const Outcome o = resolve(host);
    ASSERT_EQ(o.err, PF_Err_NONE);
    EXPECT_EQ(o.offset.x, offsetX(projectX(c.world.x, c.world.z, c.distance, c.planeW)));
    EXPECT_EQ(o.offset.y, offsetY(projectX(c.world.y, c.world.z, c.distance, c.planeH)));
    if (c.world.z < 0) {  // lands on the far side of the image centre
      EXPECT_LT(projectX(c.world.x, c.world.z, c.distance, c.planeW), c.planeW * 0.5);
    }
    // With non-square in-data pixels, no composition or item is looked up.
    EXPECT_EQ(host.acquireCount(kAEGPCompSuite), 0);
    EXPECT_EQ(host.acquireCount(kAEGPItemSuite), 0);
    EXPECT_EQ(host.calls().count("AEGP_GetLayerParentComp"), 0);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

// The host's default camera looks at the layer's centre from its zoom distance: a 3-D layer in
// the plane z = 0 lands where the same 2-D layer stands, wherever it is moved in that plane.
TEST(RelativeOffset, TheDefaultCameraShowsTheLayerPlaneAsItIs) {
  struct Case {
    std::optional<AEGP_ThreeDVal> anchor;  // unset: the layer centre
    double moveX, moveY;                   // layer-to-world translation
    double compX, compY;                   // where the anchor stands in the composition
  };
  // Moving the layer by (640, -30) moves the anchor by the same amount in the composition, from
  // the centre (320, 180) to (960, 150).
  const Case cases[] = {
      {std::nullopt, 0, 0, kWidth / 2.0, kHeight / 2.0},
      {std::nullopt, kWidth, -30, kWidth * 1.5, kHeight / 2.0 - 30},
      {AEGP_ThreeDVal{10, 20, 0}, 5, 0, 15, 20},
  };
  for (const double distance : {1000.0, 2666.7}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "distance " << distance << ", moved " << c.moveX);
      Host host;
      setUp2D(host);
      host.layer().flags = AEGP_LayerFlag_LAYER_IS_3D;
      host.layer().anchorType = AEGP_StreamType_ThreeD_SPATIAL;
      host.layer().anchor = c.anchor;
      host.layer().cameraDistance = distance;
      host.layer().layerToWorld.mat[3][0] = c.moveX;
      host.layer().layerToWorld.mat[3][1] = c.moveY;
      const Outcome o = resolve(host);
      ASSERT_EQ(o.err, PF_Err_NONE);
      // Within the rounding of the camera's inverse.
      EXPECT_NEAR(o.offset.x, offsetX(c.compX), 1e-6);
      EXPECT_NEAR(o.offset.y, offsetY(c.compY), 1e-6);
    }
  }
}

TEST(RelativeOffset, SquarePixelsTakeTheCompositionPixelAspect) {
  const AEGP_ThreeDVal world{120.0, -45.0, 800.0};
  const double d = 1000.0;
  // A camera that maps camera space to world space as x' = x, y' = y + 0.5 x. Scaling its
  // row 0 by s = den / num gives x' = s x, y' = y + 0.5 s x; so camera space holds
  // x = x' / s and y = y' - 0.5 x'.
  A_Matrix4 camera = identityMatrix();
  camera.mat[0][1] = 0.5;
  struct Case {
    A_Ratio item;
    double s;
  };
  // The item ratio num/den gives s = den/num, so the expected x is world.x / s: 120 / 1.1 ≈ 109.09
  // for 10/11, 120 for 1/1 and 180 for 3/2.
  const Case cases[] = {{{10, 11}, 11.0 / 10.0}, {{1, 1}, 1.0}, {{3, 2}, 2.0 / 3.0}};
  // Square means numerator equal to denominator, not only 1/1.
  for (const PF_RationalScale square :
       {PF_RationalScale{1, 1}, PF_RationalScale{2, 2}, PF_RationalScale{7, 7}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "in-data " << square.num << "/" << square.den << ", item "
                                      << c.item.num << "/" << c.item.den);
      Host host;
      setUp3D(host);
      host.setPixelAspectRatio(square);
      host.layer().anchor = world;
      host.layer().camera = camera;
      host.layer().cameraDistance = d;
      host.layer().itemPixelAspect = c.item;
      const Outcome o = resolve(host);
      ASSERT_EQ(o.err, PF_Err_NONE);
      EXPECT_FLOAT_EQ(o.offset.x, offsetX(projectX(world.x / c.s, world.z, d, kWidth)));
      EXPECT_FLOAT_EQ(o.offset.y, offsetY(projectX(world.y - 0.5 * world.x, world.z, d, kHeight)));
      // Square in-data pixels make the computation fetch the composition suite and the item suite,
      // once each.
      EXPECT_EQ(host.acquireCount(kAEGPCompSuite), 1);
      EXPECT_EQ(host.acquireCount(kAEGPItemSuite), 1);
      EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
    }
  }
}

TEST(RelativeOffset, ProjectionFailures) {
  // Limits of the 3-D path: plane sizes must be positive, the camera distance above 1e-9 in
  // magnitude and not NaN, the camera finite and invertible, the projected point finite, and the
  // item present with a positive numerator and a nonzero denominator. A depth of 0 or 1e-9 is
  // rejected, while 2e-9 passes in the test above.
  const BadCase cases[] = {
      {"plane width 0", [](Host& h) { h.layer().planeWidth = A_short{0}; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"plane height negative", [](Host& h) { h.layer().planeHeight = A_short{-5}; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"distance exactly 1e-9", [](Host& h) { h.layer().cameraDistance = 1e-9; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"distance -1e-9", [](Host& h) { h.layer().cameraDistance = -1e-9; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"distance NaN", [](Host& h) { h.layer().cameraDistance = kNaN; }, PF_Err_BAD_CALLBACK_PARAM},
      {"camera entry infinite", [](Host& h) { h.layer().camera->mat[2][2] = kInf; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"singular camera", [](Host& h) { h.layer().camera->mat[1][1] = 0.0; },
       PF_Err_BAD_CALLBACK_PARAM},
      {"point at the camera's depth",
       [](Host& h) {
         h.layer().anchor = AEGP_ThreeDVal{10, 10, 0};
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"point 1e-9 from the camera's depth",
       [](Host& h) {
         h.layer().anchor = AEGP_ThreeDVal{10, 10, 1e-9};
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"projection overflows",
       [](Host& h) {
         h.layer().anchor = AEGP_ThreeDVal{1e300, 0, 1e-8};
         // 1e300·1e300 overflows before the divide by the depth.
         h.layer().cameraDistance = 1e300;
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"no composition", [](Host& h) { h.layer().hasComp = false; }, PF_Err_BAD_CALLBACK_PARAM},
      {"no item", [](Host& h) { h.layer().hasItem = false; }, PF_Err_BAD_CALLBACK_PARAM},
      {"item ratio numerator 0",
       [](Host& h) {
         h.layer().itemPixelAspect = A_Ratio{0, 1};
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"item ratio numerator negative",
       [](Host& h) {
         h.layer().itemPixelAspect = A_Ratio{-2, 1};
       },
       PF_Err_BAD_CALLBACK_PARAM},
      {"item ratio denominator 0",
       [](Host& h) {
         h.layer().itemPixelAspect = A_Ratio{1, 0};
       },
       PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Host host;
    setUp3D(host);
    c.setUp(host);
    const Outcome o = resolve(host);
    EXPECT_EQ(o.err, c.expected);
    expectUntouched(o);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

TEST(RelativeOffset, InDataPixelAspectCheckedBeforeTheComposition) {
  // A zero or negative numerator or a zero denominator fails after the camera matrix is read but
  // before any composition lookup.
  for (PF_RationalScale ratio : {PF_RationalScale{0, 1}, PF_RationalScale{-1, 1},
                                 PF_RationalScale{1, 0}, PF_RationalScale{0, 0}}) {
    SCOPED_TRACE(testing::Message() << ratio.num << "/" << ratio.den);
    Host host;
    setUp3D(host);
    host.setPixelAspectRatio(ratio);
    const Outcome o = resolve(host);
    EXPECT_EQ(o.err, PF_Err_BAD_CALLBACK_PARAM);
    expectUntouched(o);
    EXPECT_EQ(host.calls().count("AEGP_GetEffectCameraMatrix"), 1);
    EXPECT_EQ(host.calls().count("AEGP_GetLayerParentComp"), 0);
    EXPECT_EQ(host.acquireCount(kAEGPCompSuite), 0);
    EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
  }
}

// ---- projectToComp and ACVGetCompSuite with a cache of the test's own ----------------------

TEST(ProjectToComp, LetsTheCachesThrowPass) {
  Host host;
  setUp3D(host);
  // The composition suite fails to load, so the cache throws from inside projectToComp.
  host.setSuiteMissing(kAEGPCompSuite, kAEGPCompSuiteVersion21, SuiteMissing::kError);
  {
    // The inner scope destroys the cache before the balance check, so its releases are counted.
    AEGP_SuiteHandler suites(host.inData()->pica_basicP);
    Point3 p{120.0, -45.0, 800.0};
    try {
      projectToComp(host.inData(), suites, host.layerHandle(), A_Time{48, 24}, p);
      ADD_FAILURE() << "no exception";
    } catch (A_Err err) {
      EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
    }
    // The point is unchanged when the exception leaves projectToComp.
    EXPECT_EQ(p.x, 120.0);
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

TEST(ProjectToComp, LeavesZAndWritesCompositionPixels) {
  Host host;
  setUp3D(host);
  // Non-square in-data pixels keep projectToComp on the camera alone.
  host.setPixelAspectRatio({10, 11});
  AEGP_SuiteHandler suites(host.inData()->pica_basicP);
  // Values where x · (d / z) or x / z · d would round differently.
  host.layer().cameraDistance = 889.0;
  Point3 p{-97.4, -97.4, 770.0};
  ASSERT_EQ(projectToComp(host.inData(), suites, host.layerHandle(), A_Time{48, 24}, p),
            PF_Err_NONE);
  EXPECT_EQ(p.x, projectX(-97.4, 770.0, 889.0, kWidth));
  EXPECT_EQ(p.y, projectX(-97.4, 770.0, 889.0, kHeight));
  // The depth passes through untouched; only x and y become composition pixels.
  EXPECT_EQ(p.z, 770.0);
  // The camera is asked for at the time passed in, not at a converted one.
  EXPECT_EQ(host.calls().records("AEGP_GetEffectCameraMatrix").at(0).args,
            (std::vector<std::int64_t>{48, 24}));
}

TEST(GetCompSuite, AcquiredOnceAndReleasedWithTheCache) {
  Host host;
  {
    AEGP_SuiteHandler suites(host.inData()->pica_basicP);
    // Repeated calls return the same pointer from one acquisition, and the release waits for the
    // cache's destruction.
    const AEGP_CompSuite21* first = ACVGetCompSuite(suites);
    const AEGP_CompSuite21* second = ACVGetCompSuite(suites);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(host.acquireCount(kAEGPCompSuite), 1);
    EXPECT_EQ(host.releaseCount(kAEGPCompSuite), 0);
  }
  EXPECT_EQ(host.releaseCount(kAEGPCompSuite), 1);
  host.setSuiteMissing(kAEGPCompSuite, kAEGPCompSuiteVersion21, SuiteMissing::kNull);
  {
    AEGP_SuiteHandler suites(host.inData()->pica_basicP);
    // A null suite from the host makes ACVGetCompSuite throw an A_Err instead of returning null.
    EXPECT_THROW(ACVGetCompSuite(suites), A_Err);
  }
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();
}

}  // namespace
