// EffectMain of both built plug-ins, driven through the simulated host: the dispatch table,
// global setup, the About text, parameter setup, the smart-render sequence with its error
// precedence, and the exception frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"
#include "corvane/host/OpenCLDevice.h"
#include "corvane/host/Plugin.h"
#include "corvane/host/World.h"

namespace {

using corvane::host::Host;
using corvane::host::PixelFormat;
using corvane::host::Plugin;
using corvane::host::World;

struct Config {
  const char* name;
  const char* path;
  const char* versionLine;
};

void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

const Config kWindows = {"Windows", CORVANE_PLUGIN_WINDOWS, "ZT Corvane v1.0.0 b43 (Windows)"};
const Config kMacOS = {"macOS", CORVANE_PLUGIN_MACOS, "ZT Corvane v1.0.0 b40 (macOS)"};

constexpr std::uint32_t kVersion = 0x00080601u;
constexpr std::uint32_t kOutFlags = 0x02000004u;
constexpr std::uint32_t kOutFlags2 = 0x0A201400u;

template <typename T>
T filled(std::uint8_t byte) {
  T v;
  std::memset(static_cast<void*>(&v), byte, sizeof(T));
  return v;
}

template <typename T>
bool sameBytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class EffectMainTest : public ::testing::TestWithParam<Config> {
 protected:
  EffectMainTest() : plugin_(GetParam().path), host_(plugin_) {}

  Plugin plugin_;
  Host host_;
};

// ---- dispatch ------------------------------------------------------------------------------

TEST_P(EffectMainTest, CommandsOutsideTheTableReturnZeroAndTouchNoRecord) {
  std::vector<PF_Cmd> commands = {2, 3, 34, 35, 36, 40, 100, 1000, INT_MAX, -1, -2, -33, INT_MIN};
  for (PF_Cmd c = 5; c <= 10; ++c) commands.push_back(c);
  for (PF_Cmd c = 12; c <= 22; ++c) commands.push_back(c);
  for (PF_Cmd c = 25; c <= 30; ++c) commands.push_back(c);

  for (PF_Cmd cmd : commands) {
    SCOPED_TRACE("command " + std::to_string(cmd));
    PF_InData in = *host_.inData();
    const PF_InData inBefore = in;
    auto out = filled<PF_OutData>(0xA5);
    const PF_OutData outBefore = out;
    auto world = filled<PF_LayerDef>(0x5C);
    const PF_LayerDef worldBefore = world;
    auto param = filled<PF_ParamDef>(0x3D);
    const PF_ParamDef paramBefore = param;
    PF_ParamDef* params[1] = {&param};
    auto extra = filled<PF_SmartRenderExtra>(0x6E);
    const PF_SmartRenderExtra extraBefore = extra;
    host_.calls().clear();

    EXPECT_EQ(host_.call(cmd, &in, &out, params, &world, &extra), PF_Err_NONE);
    EXPECT_TRUE(sameBytes(in, inBefore));
    EXPECT_TRUE(sameBytes(out, outBefore));
    EXPECT_TRUE(sameBytes(world, worldBefore));
    EXPECT_TRUE(sameBytes(param, paramBefore));
    EXPECT_TRUE(sameBytes(extra, extraBefore));
    EXPECT_EQ(host_.calls().size(), 0u);
  }
}

// ---- global setup --------------------------------------------------------------------------

TEST_P(EffectMainTest, GlobalSetupWritesOnlyVersionAndBothFlagWords) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto out = filled<PF_OutData>(0xA5);
    PF_OutData expected = out;
    expected.my_version = kVersion;
    expected.out_flags = static_cast<PF_OutFlags>(kOutFlags);
    expected.out_flags2 = static_cast<PF_OutFlags2>(kOutFlags2);
    host_.calls().clear();

    EXPECT_EQ(host_.call(PF_Cmd_GLOBAL_SETUP, nullptr, &out, nullptr, nullptr, nullptr),
              PF_Err_NONE);
    EXPECT_EQ(out.my_version, kVersion);
    EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags), kOutFlags);
    EXPECT_EQ(static_cast<std::uint32_t>(out.out_flags2), kOutFlags2);
    EXPECT_TRUE(sameBytes(out, expected)) << "a field besides the three changed";
    EXPECT_EQ(host_.calls().size(), 0u);
  }
}

// ---- About ---------------------------------------------------------------------------------

TEST_P(EffectMainTest, AboutTextIsTheVersionLineAndTheDescription) {
  const std::string expected = std::string(GetParam().versionLine) +
                               "\rInput-alpha RBF mesh gradient with deterministic flow.";
  auto out = filled<PF_OutData>(0xFF);
  const PF_OutData before = out;

  // The About command reads no in-data.
  EXPECT_EQ(host_.call(PF_Cmd_ABOUT, nullptr, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
  const std::string text(out.return_msg, strnlen(out.return_msg, sizeof(out.return_msg)));
  EXPECT_EQ(text, expected);
  EXPECT_EQ(text.size(), GetParam().name == std::string("Windows") ? 86u : 84u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(out.return_msg[255], '\0');

  // Nothing besides the message changes.
  PF_OutData rest = out;
  std::memcpy(rest.return_msg, before.return_msg, sizeof(rest.return_msg));
  EXPECT_TRUE(sameBytes(rest, before));
}

// ---- parameter setup -----------------------------------------------------------------------

enum class Kind { kGroupStart, kGroupEnd, kSlider, kCheckbox, kColor };

struct ParamRow {
  Kind kind;
  A_long id;
  std::string name;  // empty for the version header: the configuration's version line
  A_long flags;
  float validMin, validMax, sliderMin, sliderMax, dephault;
  A_short precision;
  A_long checkValue;
  A_u_char checkDefault;
  A_u_char red, green, blue;
};

ParamRow start(A_long id, const std::string& name, A_long flags = 0) {
  return {Kind::kGroupStart, id, name, flags, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}
ParamRow end(A_long id) { return {Kind::kGroupEnd, id, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }
ParamRow slider(A_long id, const std::string& name, float vmin, float vmax, float smin, float smax,
                float def, A_short precision) {
  return {Kind::kSlider, id, name, 0, vmin, vmax, smin, smax, def, precision, 0, 0, 0, 0, 0};
}
ParamRow checkbox(A_long id, const std::string& name, A_long value, A_u_char def, A_long flags) {
  return {Kind::kCheckbox, id, name, flags, 0, 0, 0, 0, 0, 0, value, def, 0, 0, 0};
}
ParamRow color(A_long id, const std::string& name, A_u_char r, A_u_char g, A_u_char b) {
  return {Kind::kColor, id, name, 0, 0, 0, 0, 0, 0, 0, 0, 0, r, g, b};
}

// Indices 1 to 36, in order.
std::vector<ParamRow> parameterTable() {
  std::vector<ParamRow> t = {
      start(900, "", 0x20),
      end(901),
      start(1000, "Field"),
      slider(1001, "Blend Radius", 1.0f, 80.0f, 4.0f, 45.0f, 24.0f, 1),
      slider(1002, "Color Falloff Gamma", 0.1f, 4.0f, 0.25f, 2.0f, 1.0f, 2),
      end(1099),
      start(1100, "Motion"),
      slider(1101, "Speed", 0.0f, 10.0f, 0.0f, 10.0f, 1.0f, 1),
      slider(1102, "Random Seed", 1.0f, 99999.0f, 1.0f, 9999.0f, 1.0f, 0),
      end(1199),
      start(1200, "Point Scale"),
      slider(1201, "Point Scale X", 0.0f, 300.0f, 10.0f, 200.0f, 100.0f, 1),
      checkbox(1202, "Y Point Scale Follows X", 1, 1, 0),
      slider(1203, "Point Scale Y", 0.0f, 300.0f, 10.0f, 200.0f, 100.0f, 1),
      end(1299),
      checkbox(1204, "Relative Position", 0, 1, 0x80),
      start(1300, "Colors", 0x20),
      color(1310, "Color 1", 179, 82, 244),
      color(1311, "Color 2", 244, 131, 82),
      color(1312, "Color 3", 131, 244, 82),
      color(1313, "Color 4", 82, 206, 244),
      color(1314, "Color 5", 244, 82, 163),
      color(1315, "Color 6", 244, 217, 82),
      color(1316, "Color 7", 82, 163, 244),
      color(1317, "Color 8", 82, 244, 136),
      end(1399),
      start(1400, "Opacity", 0x20),
  };
  for (int i = 0; i < 8; ++i) {
    t.push_back(slider(1410 + i, "Opacity " + std::to_string(i + 1), 0.0f, 100.0f, 0.0f, 100.0f,
                       100.0f, 0));
  }
  t.push_back(end(1499));
  return t;
}

A_long paramType(Kind k) {
  switch (k) {
    case Kind::kGroupStart:
      return PF_Param_GROUP_START;
    case Kind::kGroupEnd:
      return PF_Param_GROUP_END;
    case Kind::kSlider:
      return PF_Param_FLOAT_SLIDER;
    case Kind::kCheckbox:
      return PF_Param_CHECKBOX;
    case Kind::kColor:
      return PF_Param_COLOR;
  }
  return -1;
}

// Bytes of the parameter union past the member that `kind` uses: all zero.
bool unionTailZero(const PF_ParamDef& def, Kind kind) {
  std::size_t used = 0;
  switch (kind) {
    case Kind::kSlider:
      used = sizeof(PF_FloatSliderDef);
      break;
    case Kind::kCheckbox:
      used = sizeof(PF_CheckBoxDef);
      break;
    case Kind::kColor:
      used = sizeof(PF_ColorDef);
      break;
    default:
      break;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&def.u);
  for (std::size_t i = used; i < sizeof(def.u); ++i) {
    if (bytes[i] != 0) {
      return false;
    }
  }
  return true;
}

void expectParam(const PF_ParamDef& d, const ParamRow& row, const std::string& versionLine) {
  EXPECT_EQ(d.param_type, paramType(row.kind));
  EXPECT_EQ(d.uu.id, row.id);
  EXPECT_EQ(d.flags, row.flags);
  EXPECT_EQ(d.ui_flags, 0);
  EXPECT_EQ(d.ui_width, 0);
  EXPECT_EQ(d.ui_height, 0);
  EXPECT_EQ(d.unused, 0);
  // The whole name field: the name, then zeros up to and including byte 31.
  char name[32] = {};
  const std::string& expectedName = row.id == 900 ? versionLine : row.name;
  ASSERT_LE(expectedName.size(), 31u);
  std::memcpy(name, expectedName.data(), expectedName.size());
  EXPECT_EQ(std::memcmp(d.name, name, sizeof(name)), 0)
      << "name '" << std::string(d.name, strnlen(d.name, 32)) << "'";
  EXPECT_TRUE(unionTailZero(d, row.kind));

  switch (row.kind) {
    case Kind::kSlider: {
      const PF_FloatSliderDef& fs = d.u.fs_d;
      EXPECT_EQ(fs.value, static_cast<double>(row.dephault));
      EXPECT_EQ(fs.dephault, row.dephault);
      EXPECT_EQ(fs.valid_min, row.validMin);
      EXPECT_EQ(fs.valid_max, row.validMax);
      EXPECT_EQ(fs.slider_min, row.sliderMin);
      EXPECT_EQ(fs.slider_max, row.sliderMax);
      EXPECT_EQ(fs.precision, row.precision);
      EXPECT_EQ(fs.display_flags, 0);
      EXPECT_EQ(fs.fs_flags, 0);
      EXPECT_EQ(fs.curve_tolerance, 0.05f);
      break;
    }
    case Kind::kCheckbox: {
      const PF_CheckBoxDef& bd = d.u.bd;
      EXPECT_EQ(bd.value, row.checkValue);
      EXPECT_EQ(bd.dephault, row.checkDefault);
      EXPECT_EQ(bd.reserved[0] | bd.reserved[1] | bd.reserved[2], 0);
      ASSERT_NE(bd.u.nameptr, nullptr);
      EXPECT_STREQ(bd.u.nameptr, "");
      break;
    }
    case Kind::kColor: {
      for (const PF_Pixel& p : {d.u.cd.value, d.u.cd.dephault}) {
        EXPECT_EQ(p.alpha, 255);
        EXPECT_EQ(p.red, row.red);
        EXPECT_EQ(p.green, row.green);
        EXPECT_EQ(p.blue, row.blue);
      }
      break;
    }
    default:
      break;
  }
}

TEST_P(EffectMainTest, ParameterSetupDeclaresTheWholeTableInOrder) {
  const corvane::host::CommandResult r = host_.paramsSetup();
  ASSERT_EQ(r.err, PF_Err_NONE);
  EXPECT_EQ(r.out.num_params, 37);
  ASSERT_EQ(host_.paramCount(), 37);

  const std::vector<ParamRow> table = parameterTable();
  ASSERT_EQ(table.size(), 36u);
  const std::vector<corvane::host::CallRecord> adds = host_.calls().records("add_param");
  ASSERT_EQ(adds.size(), 36u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE("index " + std::to_string(i + 1) + ", id " + std::to_string(table[i].id));
    ASSERT_EQ(adds[i].args.size(), 3u);
    EXPECT_EQ(adds[i].args[0], -1);
    EXPECT_EQ(adds[i].args[1], paramType(table[i].kind));
    EXPECT_EQ(adds[i].args[2], table[i].id);
    expectParam(host_.declaredParam(static_cast<int>(i + 1)), table[i], GetParam().versionLine);
  }
}

TEST_P(EffectMainTest, ParameterSetupStopsAtTheFailingAddParam) {
  for (int n = 1; n <= 36; ++n) {
    SCOPED_TRACE("add_param fails at call " + std::to_string(n));
    const PF_Err failure = 100 + n;
    host_.calls().clear();
    host_.calls().failNth("add_param", n, failure);
    PF_OutData out = Host::freshOutData();
    out.num_params = -7;

    EXPECT_EQ(host_.call(PF_Cmd_PARAMS_SETUP, host_.inData(), &out, nullptr, nullptr, nullptr),
              failure);
    EXPECT_EQ(host_.calls().count("add_param"), n);
    EXPECT_EQ(out.num_params, -7);
  }
}

// ---- exception frame -----------------------------------------------------------------------

enum class Throw { kInteger0, kInteger13, kInteger516, kBadAlloc, kRuntimeError, kDouble };
thread_local Throw tThrow = Throw::kInteger13;

[[noreturn]] void throwSelected() {
  switch (tThrow) {
    case Throw::kInteger0:
      throw static_cast<A_Err>(0);
    case Throw::kInteger13:
      throw static_cast<A_Err>(13);
    case Throw::kInteger516:
      throw static_cast<A_Err>(516);
    case Throw::kBadAlloc:
      throw std::bad_alloc();
    case Throw::kRuntimeError:
      throw std::runtime_error("host failure");
    case Throw::kDouble:
      throw 2.5;
  }
  throw 0;
}

PF_Err throwingAddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDefPtr) { throwSelected(); }
PF_Err throwingPixelCheckout(PF_ProgPtr, A_long, PF_EffectWorld**) { throwSelected(); }
PF_Err throwingOutputCheckout(PF_ProgPtr, PF_EffectWorld**) { throwSelected(); }
PF_Err throwingAbort(PF_ProgPtr) { throwSelected(); }
PF_Err throwingCheckin(PF_ProgPtr, A_long) { throwSelected(); }

struct ThrowCase {
  Throw what;
  PF_Err result;
};
// A thrown 0 must not read as success with nothing done.
const ThrowCase kThrowCases[] = {{Throw::kInteger0, PF_Err_INTERNAL_STRUCT_DAMAGED},
                                 {Throw::kInteger13, 13},
                                 {Throw::kInteger516, 516},
                                 {Throw::kBadAlloc, PF_Err_OUT_OF_MEMORY},
                                 {Throw::kRuntimeError, PF_Err_INTERNAL_STRUCT_DAMAGED},
                                 {Throw::kDouble, PF_Err_INTERNAL_STRUCT_DAMAGED}};

TEST_P(EffectMainTest, ExceptionsFromParameterSetupBecomeErrorCodes) {
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE("expected " + std::to_string(c.result));
    tThrow = c.what;
    PF_InData in = *host_.inData();
    in.inter.add_param = throwingAddParam;
    PF_OutData out = Host::freshOutData();
    EXPECT_EQ(plugin_.call(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr), c.result);
    EXPECT_EQ(out.num_params, 0);
  }
}

// ---- smart render --------------------------------------------------------------------------

const PF_Cmd kSmartCommands[] = {PF_Cmd_SMART_RENDER, PF_Cmd_SMART_RENDER_GPU};

// A host with parameters and one pre-rendered frame whose record the smart-render commands
// read; worlds of 8 x 8 pixels, the input opaque.
class SmartRenderTest : public EffectMainTest {
 protected:
  SmartRenderTest()
      : output_(PixelFormat::k8, 8, 8),
        input_(PixelFormat::k8, 8, 8),
        callbacks_(host_.smartRenderCallbacks()) {
    host_.setLayerSize(8, 8);
    EXPECT_EQ(host_.paramsSetup().err, PF_Err_NONE);
    frame_ = host_.smartPreRender();
    EXPECT_EQ(frame_.err, PF_Err_NONE);
    input_.fill({255.0f, 10.0f, 20.0f, 30.0f});
    host_.setLayerPixels(input_.get());
    host_.setOutputWorld(output_.get());
    smartInput_.pre_render_data = frame_.data.get();
    extra_.input = &smartInput_;
    extra_.cb = &callbacks_;
    host_.calls().clear();
  }

  PF_Err send(PF_Cmd cmd) {
    PF_InData in = *host_.inData();
    out_ = Host::freshOutData();
    return host_.call(cmd, &in, &out_, nullptr, nullptr, &extra_);
  }

  // The host calls of the sequence itself, in order.
  std::vector<std::string> sequenceCalls() const {
    std::vector<std::string> names;
    for (const std::string& n : host_.calls().names()) {
      if (n == "checkout_layer_pixels" || n == "checkout_output" || n == "checkin_layer_pixels") {
        names.push_back(n);
      }
    }
    return names;
  }

  World output_;
  World input_;
  PF_SmartRenderCallbacks callbacks_;
  corvane::host::PreRenderResult frame_;
  PF_SmartRenderInput smartInput_{};
  PF_SmartRenderExtra extra_{};
  PF_OutData out_{};
};

TEST_P(SmartRenderTest, MissingRecordsGive516WithoutAnyCallback) {
  for (PF_Cmd cmd : kSmartCommands) {
    for (int missing = 0; missing < 8; ++missing) {
      SCOPED_TRACE("command " + std::to_string(cmd) + ", missing " + std::to_string(missing));
      PF_InData in = *host_.inData();
      PF_SmartRenderCallbacks cb = callbacks_;
      PF_SmartRenderInput input = smartInput_;
      PF_SmartRenderExtra extra = {&input, &cb};
      PF_InData* inPtr = &in;
      void* extraPtr = &extra;
      switch (missing) {
        case 0:
          inPtr = nullptr;
          break;
        case 1:
          extraPtr = nullptr;
          break;
        case 2:
          extra.input = nullptr;
          break;
        case 3:
          extra.cb = nullptr;
          break;
        case 4:
          input.pre_render_data = nullptr;
          break;
        // The callbacks themselves are host pointers as well.
        case 5:
          cb.checkout_layer_pixels = nullptr;
          break;
        case 6:
          cb.checkin_layer_pixels = nullptr;
          break;
        case 7:
          cb.checkout_output = nullptr;
          break;
      }
      host_.calls().clear();
      PF_OutData out = Host::freshOutData();
      EXPECT_EQ(host_.call(cmd, inPtr, &out, nullptr, nullptr, extraPtr),
                PF_Err_BAD_CALLBACK_PARAM);
      EXPECT_EQ(host_.calls().size(), 0u);
      EXPECT_EQ(out.return_msg[0], '\0');
    }
  }
}

TEST_P(SmartRenderTest, FailedInputCheckoutIsReturnedWithNothingElseCalled) {
  for (PF_Cmd cmd : kSmartCommands) {
    SCOPED_TRACE("command " + std::to_string(cmd));
    host_.calls().clear();
    host_.calls().failNth("checkout_layer_pixels", 1, 21);
    EXPECT_EQ(send(cmd), 21);
    EXPECT_EQ(sequenceCalls(), std::vector<std::string>{"checkout_layer_pixels"});
    EXPECT_EQ(host_.calls().size(), 1u);
  }
}

// Rows of the precedence table: which calls fail with what, and the command's result.
// `renderFails` makes the render itself return its error: on the CPU through the abort
// callback (77), on the GPU because no backend serves framework 0 (516).
struct PrecedenceRow {
  const char* what;
  PF_Err outputCheckout;
  bool renderFails;
  PF_Err checkin;
  PF_Err expectedCpu;  // 0 = "the render's result" is the expectation for success
  PF_Err expectedGpu;
};

TEST_P(SmartRenderTest, ErrorPrecedenceOfTheSequence) {
  constexpr PF_Err kAbort = 77;
  const PrecedenceRow rows[] = {
      {"output check-out fails, check-in fails", 22, false, 23, 23, 23},
      {"output check-out fails, check-in succeeds", 22, false, 0, 22, 22},
      {"render fails, check-in fails", 0, true, 23, kAbort, PF_Err_BAD_CALLBACK_PARAM},
      {"render fails, check-in succeeds", 0, true, 0, kAbort, PF_Err_BAD_CALLBACK_PARAM},
      {"render succeeds, check-in fails", 0, false, 23, 23, -1},
      {"render succeeds, check-in succeeds", 0, false, 0, 0, -1},
  };
  for (PF_Cmd cmd : kSmartCommands) {
    for (const PrecedenceRow& row : rows) {
      const bool gpu = cmd == PF_Cmd_SMART_RENDER_GPU;
      // Without a GPU framework the GPU render always fails.
      if (gpu && row.expectedGpu < 0) {
        continue;
      }
      SCOPED_TRACE(std::string(row.what) + ", command " + std::to_string(cmd));
      host_.calls().clear();
      host_.calls().clearFailures();
      if (row.outputCheckout != 0) {
        host_.calls().failNth("checkout_output", 1, row.outputCheckout);
      }
      if (row.renderFails && !gpu) {
        host_.abortFrom(1, kAbort);
      }
      if (row.checkin != 0) {
        host_.calls().failNth("checkin_layer_pixels", 1, row.checkin);
      }

      EXPECT_EQ(send(cmd), gpu ? row.expectedGpu : row.expectedCpu);

      const std::vector<std::string> expectedCalls = {"checkout_layer_pixels", "checkout_output",
                                                      "checkin_layer_pixels"};
      EXPECT_EQ(sequenceCalls(), expectedCalls);
      for (const char* name : {"checkout_layer_pixels", "checkin_layer_pixels"}) {
        const auto records = host_.calls().records(name);
        ASSERT_EQ(records.size(), 1u) << name;
        ASSERT_FALSE(records[0].args.empty());
        EXPECT_EQ(records[0].args[0], 0) << name << " checkout id";
      }
      EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
    }
  }
}

TEST_P(SmartRenderTest, CpuRenderWritesTheOutputWorldAndOnlyReadsTheInput) {
  ASSERT_EQ(send(PF_Cmd_SMART_RENDER), PF_Err_NONE);
  for (A_long y = 0; y < 8; ++y) {
    for (A_long x = 0; x < 8; ++x) {
      const PF_Pixel& in = input_.pixel8(x, y);
      EXPECT_EQ(in.alpha, 255);
      EXPECT_EQ(in.red, 10);
      EXPECT_EQ(in.green, 20);
      EXPECT_EQ(in.blue, 30);
      // Opaque input, every point at full opacity: an opaque gradient pixel.
      EXPECT_EQ(output_.pixel8(x, y).alpha, 255) << x << "," << y;
    }
  }
  EXPECT_TRUE(output_.guardsIntact());
}

TEST_P(SmartRenderTest, GpuRenderWithoutBackendForTheFrameworkExplainsAndReturns516) {
  ASSERT_EQ(send(PF_Cmd_SMART_RENDER_GPU), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(out_.return_msg,
               "ZT Corvane GPU backend is not available for this AE GPU framework.");
  EXPECT_EQ(host_.calls().count("checkin_layer_pixels"), 1);
}

TEST_P(SmartRenderTest, ExceptionsFromACallbackBecomeErrorCodes) {
  for (PF_Cmd cmd : kSmartCommands) {
    for (const ThrowCase& c : kThrowCases) {
      SCOPED_TRACE("command " + std::to_string(cmd) + ", expected " + std::to_string(c.result));
      tThrow = c.what;
      callbacks_.checkout_layer_pixels = throwingPixelCheckout;
      host_.calls().clear();
      EXPECT_EQ(send(cmd), c.result);
      EXPECT_EQ(host_.calls().count("checkout_output"), 0);
    }
  }
}

// An output check-out that throws instead of returning: the input is still checked in, and
// the check-in's error wins over the thrown code as it wins over a returned one.
TEST_P(SmartRenderTest, ThrowingOutputCheckoutStillChecksTheInputIn) {
  callbacks_.checkout_output = throwingOutputCheckout;
  for (PF_Cmd cmd : kSmartCommands) {
    for (const ThrowCase& c : kThrowCases) {
      for (const PF_Err checkin : {PF_Err{0}, PF_Err{23}}) {
        SCOPED_TRACE("command " + std::to_string(cmd) + ", thrown " + std::to_string(c.result) +
                     ", check-in " + std::to_string(checkin));
        tThrow = c.what;
        host_.calls().clear();
        host_.calls().clearFailures();
        if (checkin != 0) {
          host_.calls().failNth("checkin_layer_pixels", 1, checkin);
        }
        EXPECT_EQ(send(cmd), checkin != 0 ? checkin : c.result);
        EXPECT_EQ(sequenceCalls(),
                  (std::vector<std::string>{"checkout_layer_pixels", "checkin_layer_pixels"}));
        EXPECT_EQ(host_.calls().count("abort"), 0) << "rendered without an output";
        EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
      }
    }
  }
}

// An input check-in that throws instead of returning: after a failed render the render's error
// still wins; after a successful render, or a failed output check-out, the thrown code stands for
// the check-in's error.
TEST_P(SmartRenderTest, ThrowingCheckinYieldsToTheRendersError) {
  callbacks_.checkin_layer_pixels = throwingCheckin;
  for (const ThrowCase& c : kThrowCases) {
    SCOPED_TRACE("thrown " + std::to_string(c.result));
    tThrow = c.what;
    host_.calls().clearFailures();
    host_.abortFrom(1, 99);  // the renderer stops with the abort's error at its first check
    EXPECT_EQ(send(PF_Cmd_SMART_RENDER), 99);

    host_.calls().clearFailures();
    EXPECT_EQ(send(PF_Cmd_SMART_RENDER), c.result);

    host_.calls().failNth("checkout_output", 1, 31);
    EXPECT_EQ(send(PF_Cmd_SMART_RENDER), c.result);
  }
}

// A renderer that throws (here through the CPU renderer's abort callback) ends the render
// with the exception's code, which wins over the check-in's error; the input is checked in
// exactly once.
TEST_P(SmartRenderTest, ThrowingRendererIsCaughtAndTheInputCheckedIn) {
  host_.inData()->inter.abort = throwingAbort;
  for (const ThrowCase& c : kThrowCases) {
    for (const PF_Err checkin : {PF_Err{0}, PF_Err{23}}) {
      SCOPED_TRACE("thrown " + std::to_string(c.result) + ", check-in " + std::to_string(checkin));
      tThrow = c.what;
      host_.calls().clear();
      host_.calls().clearFailures();
      if (checkin != 0) {
        host_.calls().failNth("checkin_layer_pixels", 1, checkin);
      }
      EXPECT_EQ(send(PF_Cmd_SMART_RENDER), c.result);
      const std::vector<std::string> expectedCalls = {"checkout_layer_pixels", "checkout_output",
                                                      "checkin_layer_pixels"};
      EXPECT_EQ(sequenceCalls(), expectedCalls);
      EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
    }
  }
}

// A check-out callback that answers 0 but leaves its world null: the sequence hands the null
// world on and the renderer decides. The CPU renderer refuses a null output (516) and
// renders a null input as input alpha 1 (the host's input here is transparent, so its
// alpha would give 0); the GPU entry refuses either with 516 and no message.
TEST_P(SmartRenderTest, NullWorldFromASucceedingCallbackIsPassedOn) {
  const struct {
    PF_Cmd cmd;
    const char* callback;
    PF_Err expected;
  } rows[] = {
      {PF_Cmd_SMART_RENDER, "checkout_output", PF_Err_BAD_CALLBACK_PARAM},
      {PF_Cmd_SMART_RENDER, "checkout_layer_pixels", PF_Err_NONE},
      {PF_Cmd_SMART_RENDER_GPU, "checkout_output", PF_Err_BAD_CALLBACK_PARAM},
      {PF_Cmd_SMART_RENDER_GPU, "checkout_layer_pixels", PF_Err_BAD_CALLBACK_PARAM},
  };
  input_.fill({0.0f, 10.0f, 20.0f, 30.0f});
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.callback) + " leaves null, command " + std::to_string(row.cmd));
    output_.fillBytes(0x3C);
    host_.calls().clear();
    host_.calls().clearFailures();
    host_.calls().failNth(row.callback, 1, PF_Err_NONE);  // 0 without handing out a world

    EXPECT_EQ(send(row.cmd), row.expected);
    EXPECT_EQ(host_.calls().count("checkin_layer_pixels"), 1);
    EXPECT_EQ(out_.return_msg[0], '\0');
    EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
    const bool rendered = row.expected == PF_Err_NONE;
    for (A_long y = 0; y < 8; ++y) {
      for (A_long x = 0; x < 8; ++x) {
        // Opaque points over input alpha 1: an opaque pixel; otherwise the bytes as they were.
        EXPECT_EQ(output_.pixel8(x, y).alpha, rendered ? 255 : 0x3C) << x << "," << y;
      }
    }
  }
}

// Command 31 on the Windows plug-in's OpenCL backend: the output world is the one written,
// the input is only read, and the check-in's error follows a successful render.
TEST(SmartRenderOnOpenCL, WritesTheOutputWorldAndReturnsTheCheckinError) {
  if (!corvane::host::OpenCLDevice::available()) {
    GTEST_SKIP() << "no OpenCL device";
  }
  Plugin plugin(CORVANE_PLUGIN_WINDOWS);
  Host host(plugin);
  host.setLayerSize(8, 8);
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  corvane::host::GpuDevices devices(host, corvane::host::openGpuFramework("opencl"));
  const corvane::host::GpuSetupResult setup = devices.setup();
  ASSERT_EQ(setup.err, PF_Err_NONE);
  ASSERT_NE(setup.gpu_data, nullptr);
  const corvane::host::GpuTarget gpu = {PF_GPU_Framework_OPENCL, 0, setup.gpu_data};

  {
    corvane::host::PreRenderArgs pre;
    pre.gpu = gpu;
    corvane::host::PreRenderResult frame = host.smartPreRender(pre);
    ASSERT_EQ(frame.err, PF_Err_NONE);

    corvane::host::GpuWorld output(devices, 8, 8);
    corvane::host::GpuWorld input(devices, 8, 8);
    const std::vector<corvane::host::PixelValue> inputPixels(64, {1.0f, 0.1f, 0.2f, 0.3f});
    input.upload(inputPixels);

    corvane::host::SmartRenderArgs args;
    args.cmd = PF_Cmd_SMART_RENDER_GPU;
    args.output = output.get();
    args.input = input.get();
    args.preRenderData = frame.data.get();
    args.gpu = gpu;

    for (const PF_Err checkin : {PF_Err{23}, PF_Err{0}}) {
      SCOPED_TRACE("check-in answers " + std::to_string(checkin));
      output.resetGuards();
      host.calls().clear();
      host.calls().clearFailures();
      if (checkin != 0) {
        host.calls().failNth("checkin_layer_pixels", 1, checkin);
      }
      EXPECT_EQ(host.smartRender(args).err, checkin);
      EXPECT_EQ(host.calls().count("checkin_layer_pixels"), 1);

      const std::vector<corvane::host::PixelValue> written = output.download();
      ASSERT_EQ(written.size(), 64u);
      for (const corvane::host::PixelValue& p : written) {
        EXPECT_NEAR(p.alpha, 1.0f, 1e-6f);
      }
      const std::vector<corvane::host::PixelValue> read = input.download();
      ASSERT_EQ(read.size(), inputPixels.size());
      for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].alpha, inputPixels[i].alpha);
        EXPECT_EQ(read[i].red, inputPixels[i].red);
        EXPECT_EQ(read[i].green, inputPixels[i].green);
        EXPECT_EQ(read[i].blue, inputPixels[i].blue);
      }
    }
  }
  EXPECT_EQ(devices.setdown(setup.gpu_data).err, PF_Err_NONE);
}

std::string configName(const ::testing::TestParamInfo<Config>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Plugins, EffectMainTest, ::testing::Values(kWindows, kMacOS), configName);
INSTANTIATE_TEST_SUITE_P(Plugins, SmartRenderTest, ::testing::Values(kWindows, kMacOS), configName);

}  // namespace
