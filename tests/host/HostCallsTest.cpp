// The host's callbacks and suites called directly through its in-data record, as core unit
// tests call them: failure injection, parameter storage, suite balance, binding.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "corvane/host/Host.h"

namespace corvane::host {
namespace {

PF_ParamDef slider(const char* name, float dephault) {
  PF_ParamDef def{};
  def.param_type = PF_Param_FLOAT_SLIDER;
  // Copies at most sizeof(name) - 1 characters into the value-initialised def, so the last byte
  // stays zero and the name is always terminated.
  std::strncpy(def.name, name, sizeof(def.name) - 1);
  def.u.fs_d.dephault = dephault;
  return def;
}

PF_Err checkout(Host& host, int index, PF_ParamDef* def) {
  PF_InData* in = host.inData();
  // Passes the host's current time, time step and time scale from in-data, and these are what the
  // call log records as arguments.
  return in->inter.checkout_param(in->effect_ref, index, in->current_time, in->time_step,
                                  in->time_scale, def);
}

TEST(HostCalls, FailureRulesCountCallsOfOneNameAfterTheRuleIsSet) {
  Host host;
  PF_ParamDef def = slider("A", 1.0f);
  // Index -1 appends; the host already holds a layer parameter at index 0, so this slider becomes
  // index 1.
  ASSERT_EQ(host.inData()->inter.add_param(host.effectRef(), -1, &def), PF_Err_NONE);
  PF_ParamDef out{};
  // This call comes before any rule and is not counted by one, but it is still logged, which gives
  // the 11 records checked at the end.
  ASSERT_EQ(checkout(host, 1, &out), PF_Err_NONE);  // before the rule: not counted

  struct Case {
    FailMode mode;
    int nth;
    std::vector<PF_Err> expected;  // results of five calls
  };
  // kNth 3 fails only the third checkout with 7; kFrom 2 fails the second checkout and every one
  // after it. Each rule starts counting from the moment it is set.
  const Case cases[] = {
      {FailMode::kNth, 3, {0, 0, 7, 0, 0}},
      {FailMode::kFrom, 2, {0, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    if (c.mode == FailMode::kNth) {
      host.calls().failNth("checkout_param", c.nth, 7);
    } else {
      host.calls().failFrom("checkout_param", c.nth, 7);
    }
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      // Other names do not advance the rule.
      EXPECT_EQ(host.inData()->inter.abort(host.effectRef()), PF_Err_NONE);
      PF_ParamDef d{};
      EXPECT_EQ(checkout(host, 1, &d), c.expected[i]) << "call " << i + 1;
      // An injected failure leaves d zeroed, so only checkouts that succeeded are checked back in,
      // which keeps the host's checkouts balanced.
      if (d.param_type != 0) {
        host.inData()->inter.checkin_param(host.effectRef(), &d);
      }
    }
  }
  host.calls().clearFailures();
  const auto records = host.calls().records("checkout_param");
  // 1 before the rules, plus 5 per case, makes 11; records[3] is the third call of the kNth case,
  // the one injected.
  ASSERT_EQ(records.size(), 11u);
  EXPECT_TRUE(records[3].injected);
  EXPECT_EQ(records[3].result, 7);
  // The index 1 first, then the default time 0, step 1 and scale 30 taken from in-data, then a
  // final value.
  EXPECT_EQ(records[3].args, (std::vector<std::int64_t>{1, 0, 1, 30, 1}));
}

TEST(HostCalls, ABoundedLogKeepsTheLatestRecordsWithCountsAndRules) {
  struct Case {
    std::optional<std::size_t> limit;
    std::size_t kept;  // of 40 calls
  };
  // Unbounded keeps all 40 records, a limit of 5 keeps the last 5, and 0 keeps none.
  const Case cases[] = {{std::nullopt, 40}, {std::size_t{5}, 5}, {std::size_t{0}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "unbounded");
    Host host;
    host.calls().setRecordLimit(c.limit);
    host.calls().failNth("abort", 40, 9);
    PF_Err last = PF_Err_NONE;
    for (int i = 0; i < 40; ++i) {
      last = host.inData()->inter.abort(host.effectRef());
    }
    // The rule and the per-name count see all 40 calls even when the log keeps none of them, so
    // limits do not affect injection.
    EXPECT_EQ(last, 9);  // the rule saw every call
    EXPECT_EQ(host.calls().count("abort"), 40);
    EXPECT_EQ(host.calls().size(), c.kept);
    const std::vector<CallRecord> records = host.calls().records();
    ASSERT_EQ(records.size(), c.kept);
    if (!records.empty()) {
      EXPECT_EQ(records.back().seq, 40u);  // the latest ones, numbered from the start
      // Sequence numbers count from the first call, e.g. limit 5 leaves seq 36 to 40.
      EXPECT_EQ(records.front().seq, 40u - c.kept + 1);
      EXPECT_TRUE(records.back().injected);
    }
  }
  // Lowering the limit drops the oldest records at once.
  Host host;
  for (int i = 0; i < 10; ++i) {
    host.inData()->inter.abort(host.effectRef());
  }
  // Of 10 logged calls, a limit of 3 keeps seq 8, 9 and 10.
  host.calls().setRecordLimit(3);
  EXPECT_EQ(host.calls().size(), 3u);
  EXPECT_EQ(host.calls().records().front().seq, 8u);
}

TEST(HostCalls, InjectedZeroAnswersWithoutDoingTheWork) {
  Host host;
  // An injected result of PF_Err_NONE still replaces the call, so the first checkout_output
  // returns success without writing a world; the second does the real work.
  host.calls().failNth("checkout_output", 1, PF_Err_NONE);
  World world(PixelFormat::k8, 2, 2);
  host.setOutputWorld(world.get());
  const PF_SmartRenderCallbacks cb = host.smartRenderCallbacks();
  PF_EffectWorld* out = nullptr;
  EXPECT_EQ(cb.checkout_output(host.effectRef(), &out), PF_Err_NONE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cb.checkout_output(host.effectRef(), &out), PF_Err_NONE);
  EXPECT_EQ(out, world.get());
}

TEST(HostCalls, AddParamKeepsDeepCopiesAndNewInstancesTakeDefaults) {
  Host host;
  char text[] = "beside";
  PF_ParamDef box{};
  box.param_type = PF_Param_CHECKBOX;
  std::strcpy(box.name, "Relative Position");
  box.u.bd.value = 0;
  box.u.bd.dephault = 1;
  // nameptr points into the local array, which the test changes after add_param to show that the
  // host kept its own copy of the text.
  box.u.bd.u.nameptr = text;
  PF_ParamDef color{};
  color.param_type = PF_Param_COLOR;
  std::strcpy(color.name, "Color 1");
  color.u.cd.dephault = PF_Pixel{255, 179, 82, 244};
  PF_ParamDef sl = slider("Blend Radius", 24.0f);
  for (PF_ParamDef* def : {&box, &color, &sl}) {
    ASSERT_EQ(host.inData()->inter.add_param(host.effectRef(), -1, def), PF_Err_NONE);
  }
  // The definition and its text are wiped after they are added; the checks below still see the
  // original values, so the host stored deep copies.
  std::memset(&box, 0, sizeof(box));
  text[0] = 'X';

  // Four parameters: the host's layer parameter at index 0, plus the three added here.
  ASSERT_EQ(host.paramCount(), 4);
  EXPECT_EQ(host.paramDef(0).param_type, PF_Param_LAYER);
  // The declared value stays 0, while the instance value reads true, because new instances take
  // dephault (1).
  EXPECT_EQ(host.declaredParam(1).u.bd.value, 0);
  EXPECT_STREQ(host.declaredParam(1).u.bd.u.nameptr, "beside");
  EXPECT_TRUE(host.checkboxValue(host.paramIndex("Relative Position")));
  // PF_Pixel is stored as alpha, red, green, blue, so red is 179.
  EXPECT_EQ(host.colorValue(2).red, 179);
  EXPECT_EQ(host.floatValue(3), 24.0);
  // setFloat on index 1, a checkbox, is rejected with invalid_argument.
  EXPECT_THROW(host.setFloat(1, 3.0), std::invalid_argument);

  host.setFloat("Blend Radius", 40.0);
  PF_ParamDef out{};
  host.setTime(12, 1, 24);
  ASSERT_EQ(checkout(host, 3, &out), PF_Err_NONE);
  EXPECT_EQ(out.u.fs_d.value, 40.0);
  // After setTime(12, 1, 24) the arguments are the index 3, then 12, 1 and 24, then the final
  // value.
  EXPECT_EQ(host.calls().records("checkout_param").back().args,
            (std::vector<std::int64_t>{3, 12, 1, 24, 1}));
  EXPECT_FALSE(host.checkoutsBalanced());
  host.inData()->inter.checkin_param(host.effectRef(), &out);
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
  // Index 4 is one past the four parameters.
  EXPECT_EQ(checkout(host, 4, &out), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(HostCalls, SuitesCountAcquiresAndReleasesAndCanBeMissing) {
  Host host;
  const SPBasicSuite* basic = host.inData()->pica_basicP;
  const void* suite = nullptr;
  ASSERT_EQ(basic->AcquireSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion15, &suite), 0);
  EXPECT_NE(suite, nullptr);
  EXPECT_FALSE(host.suitesBalanced());
  // unbalancedSuites names each suite that is still held.
  EXPECT_NE(host.unbalancedSuites().find("AEGP Layer Suite"), std::string::npos);
  basic->ReleaseSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion15);
  EXPECT_TRUE(host.suitesBalanced()) << host.unbalancedSuites();

  // A version the host does not serve, and the two ways of being missing.
  EXPECT_EQ(basic->AcquireSuite(kAEGPLayerSuite, 14, &suite), A_Err_MISSING_SUITE);
  host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, SuiteMissing::kError);
  EXPECT_EQ(basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), A_Err_MISSING_SUITE);
  // kNull reports success but writes null; suite is set beforehand to a non-null value to show
  // that it gets overwritten.
  host.setSuiteMissing(kPFWorldSuite, kPFWorldSuiteVersion2, SuiteMissing::kNull);
  suite = &host;
  EXPECT_EQ(basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite), 0);
  EXPECT_EQ(suite, nullptr);
  // One acquire counted: the one that succeeded with null. The kError attempt is not counted, and
  // with no release the suites stay unbalanced.
  EXPECT_EQ(host.acquireCount(kPFWorldSuite), 1);
  EXPECT_FALSE(host.suitesBalanced());

  // A provided suite replaces nothing else and is served by name and version.
  static const int table = 42;
  host.provideSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &table);
  ASSERT_EQ(basic->AcquireSuite(kPFGPUDeviceSuite, kPFGPUDeviceSuiteVersion1, &suite), 0);
  EXPECT_EQ(suite, &table);
}

TEST(HostCalls, ContextFreeCallsServeTheBoundOrTheNewestHost) {
  Host older;
  Host newer;
  EXPECT_EQ(Host::current(), &newer);
  EXPECT_EQ(Host::fromEffectRef(older.effectRef()), &older);
  EXPECT_EQ(Host::fromEffectRef(nullptr), nullptr);
  {
    // Bind applies only to this thread: inside it current() is older, while a new thread still
    // sees the newest host, newer.
    Host::Bind bind(older);
    EXPECT_EQ(Host::current(), &older);
    std::thread([&] { EXPECT_EQ(Host::current(), &newer); }).join();
    const void* suite = nullptr;
    // AcquireSuite takes no host reference, so the acquire is charged to Host::current(), which
    // inside the Bind is older; the counts below show this.
    older.inData()->pica_basicP->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
  }
  EXPECT_EQ(older.acquireCount(kPFWorldSuite), 1);
  EXPECT_EQ(newer.acquireCount(kPFWorldSuite), 0);
}

TEST(HostCalls, SprintfIsBoundedTo255Characters) {
  Host host;
  char buffer[300];
  std::memset(buffer, '#', sizeof(buffer));
  const std::string text(280, 'a');
  // 280 characters are cut to 255 plus a terminator at buffer[255], so the '#' at buffer[256]
  // shows nothing was written past the limit.
  const A_long n = host.inData()->utils->ansi.sprintf(buffer, "%s", text.c_str());
  EXPECT_EQ(n, 255);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(buffer[256], '#');
}

}  // namespace
}  // namespace corvane::host
