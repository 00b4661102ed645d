// Loading a plug-in and the host's command flow, driven through a small probe plug-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "corvane/host/Host.h"

namespace corvane::host {
namespace {

TEST(Plugin, LoadFailuresNameThePathAndTheReason) {
  // One path does not exist and the other is a text file, not a library; both must fail with a
  // message that holds the path and "cannot load plug-in".
  const std::string paths[] = {std::string(CORVANE_BINARY_DIR) + "/no-such-plugin.so",
                               std::string(CORVANE_SOURCE_DIR) + "/CMakeLists.txt"};
  for (const std::string& path : paths) {
    try {
      Plugin plugin(path);
      // Reached only if the constructor did not throw.
      ADD_FAILURE() << "loaded " << path;
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(path), std::string::npos) << what;
      EXPECT_NE(what.find("cannot load plug-in"), std::string::npos) << what;
    }
  }
}

class ProbeCommands : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so plugin_ exists before host_ is built from it
  // and is destroyed after host_.
  ProbeCommands() : plugin_(CORVANE_PROBE_PLUGIN), host_(plugin_) {}
  Plugin plugin_;
  Host host_;
};

TEST_F(ProbeCommands, SetupCommandsReturnTheirOutData) {
  EXPECT_STREQ(host_.about().out.return_msg, "probe about");
  EXPECT_EQ(host_.globalSetup().out.my_version, 7u);
  const CommandResult params = host_.paramsSetup();
  EXPECT_EQ(params.err, PF_Err_NONE);
  EXPECT_EQ(params.out.num_params, 3);
  ASSERT_EQ(host_.paramCount(), 3);
  EXPECT_EQ(host_.floatValue(1), 2.5);
  EXPECT_TRUE(host_.checkboxValue(2));
  EXPECT_STREQ(host_.paramDef(2).u.bd.u.nameptr, "box");
  // A second setup declares afresh instead of appending.
  host_.calls().failNth("add_param", 2, 9);
  EXPECT_EQ(host_.paramsSetup().err, 9);
  EXPECT_EQ(host_.paramCount(), 2);
}

TEST_F(ProbeCommands, RenderFrameRunsPreRenderRenderAndDelete) {
  host_.setFloat("Probe Float", 9.0);
  host_.setTime(48, 2, 24);
  World input(PixelFormat::k8, 10, 80, World::Options{-1, -1, 0, false});
  World output(PixelFormat::k8, 3, 70, World::Options{2, 5, 4, false});

  const FrameResult frame = host_.renderFrame(output.get(), input.get());
  ASSERT_EQ(frame.err, PF_Err_NONE);
  EXPECT_TRUE(frame.rendered);
  EXPECT_EQ(host_.preRenderDataDeletes(), 1);
  EXPECT_EQ(output.pixel8(2, 69).alpha, 9);
  EXPECT_TRUE(output.guardsIntact());
  // The result rectangle comes from the input world: origin -1 and height 80 give left -1 and
  // bottom -1 + 80 = 79.
  EXPECT_EQ(frame.preRender.result_rect.left, -1);  // the input world's rectangle
  EXPECT_EQ(frame.preRender.result_rect.bottom, 79);

  const float nine = 9.0f;
  // The mix-in is the raw four bytes of the float 9.0 set on "Probe Float".
  EXPECT_EQ(host_.lastMixIn(),
            std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&nine),
                                      reinterpret_cast<const std::uint8_t*>(&nine) + 4));
  const auto layer = host_.calls().records("checkout_layer");
  ASSERT_EQ(layer.size(), 1u);
  // 48, 2 and 24 are the time, step and scale set above; the remaining values come from the output
  // world's options.
  EXPECT_EQ(layer[0].args, (std::vector<std::int64_t>{0, 0, 48, 2, 24, 2, 5, 5, 75, 1}));
  // Across 70 rows, abort is called at rows 0, 32 and 64.
  EXPECT_EQ(host_.abortCalls(), 3);  // rows 0, 32 and 64
  EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
  EXPECT_TRUE(host_.suitesBalanced()) << host_.unbalancedSuites();
}

TEST_F(ProbeCommands, FailuresKeepTheDeleteAndCheckInExactlyOnce) {
  World output(PixelFormat::k8, 2, 70);
  // The third abort and every later one fail with 99, so rendering stops, yet the pre-render data
  // is deleted once and the layer pixels are checked in once.
  host_.abortFrom(3, 99);
  FrameResult frame = host_.renderFrame(output.get(), nullptr);
  EXPECT_EQ(frame.err, 99);
  EXPECT_EQ(frame.renderErr, 99);
  EXPECT_EQ(host_.abortCalls(), 3);
  EXPECT_EQ(host_.preRenderDataDeletes(), 1);
  EXPECT_EQ(host_.calls().count("checkin_layer_pixels"), 1);

  // A failed pre-render hands nothing over; the host's own output values stay.
  PreRenderArgs args;
  // A pre-render input error of 5 makes the pre-render fail. The output keeps the caller's initial
  // pre_render_data pointer, no data is handed over, and the delete count stays at 1.
  args.input.error = 5;
  args.initialOutput.pre_render_data = &frame;
  const PreRenderResult pre = host_.smartPreRender(args);
  EXPECT_EQ(pre.err, 5);
  EXPECT_EQ(pre.output.pre_render_data, &frame);
  EXPECT_EQ(pre.data.get(), nullptr);
  EXPECT_EQ(host_.preRenderDataDeletes(), 1);
  EXPECT_TRUE(host_.checkoutsBalanced()) << host_.unbalancedCheckouts();
}

TEST_F(ProbeCommands, LegacyRenderAndRawCalls) {
  World input(PixelFormat::k8, 17, 1);
  World output(PixelFormat::k8, 1, 1);
  EXPECT_EQ(host_.legacyRender(output.get(), input.get()).err, PF_Err_NONE);
  // The output alpha equals the input world's width of 17.
  EXPECT_EQ(output.pixel8(0, 0).alpha, 17);

  // Unrecognised and out-of-range commands, called with all null arguments, return PF_Err_NONE.
  for (const PF_Cmd cmd : {-1, 2, 34, 1000}) {
    EXPECT_EQ(host_.call(cmd, nullptr, nullptr, nullptr, nullptr, nullptr), PF_Err_NONE);
  }
}

}  // namespace
}  // namespace corvane::host
