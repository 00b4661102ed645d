// The render record's readers: limits in 32-bit float, both seed roundings, the legacy
// array's missing entries and the downsample ratio.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ACVRenderInfo.h"
#include "RenderTestSupport.h"

namespace {

// Used to check what each reader does with a value that is not a number.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using rendertest::bitsOf;
using rendertest::declareParams;
using rendertest::Host;

// A parameter array as the host passes it with the legacy render command, every entry
// holding the parameter's default.
class LegacyParams {
 public:
  // Every entry is zeroed and pointed at its own definition, then given its default. The colour
  // {255, 10, 20, 30} means alpha 255 and red, green, blue 10, 20, 30; the colour tests below rely
  // on those bytes.
  LegacyParams() {
    for (size_t i = 0; i < defs_.size(); ++i) {
      std::memset(&defs_[i], 0, sizeof(PF_ParamDef));
      pointers_[i] = &defs_[i];
    }
    slider(kParamBlendRadius) = 24.0;
    slider(kParamFalloffGamma) = 1.0;
    slider(kParamSpeed) = 1.0;
    slider(kParamSeed) = 1.0;
    slider(kParamScaleX) = 100.0;
    slider(kParamScaleY) = 100.0;
    defs_[kParamScaleYFollowsX].u.bd.value = 1;
    for (int i = 0; i < aecorv::kPointCount; ++i) {
      defs_[static_cast<size_t>(kParamColor1 + i)].u.cd.value = PF_Pixel{255, 10, 20, 30};
      slider(kParamOpacity1 + i) = 100.0;
    }
  }
  double& slider(int index) { return defs_[static_cast<size_t>(index)].u.fs_d.value; }
  PF_ParamDef& def(int index) { return defs_[static_cast<size_t>(index)]; }
  // Clears the pointer only, leaving the definition stored, to model the host passing no entry for
  // that parameter.
  void remove(int index) { pointers_[static_cast<size_t>(index)] = nullptr; }
  // The pointers refer into this object's own defs_, so the array is valid only while this object
  // lives.
  PF_ParamDef* const* array() const { return pointers_.data(); }

 private:
  std::array<PF_ParamDef, kParamCount> defs_{};
  std::array<PF_ParamDef*, kParamCount> pointers_{};
};

// Reads into freshly constructed settings. The time comes from in_data, which is null unless a
// test passes one.
aecorv::RenderSettings readLegacy(const LegacyParams& params, const PF_InData* in_data = nullptr) {
  aecorv::RenderSettings settings;
  readSettingsFromParams(in_data, params.array(), settings);
  return settings;
}

struct SliderCase {
  ParamIndex index;
  double value;
  float expected;
};

// Any index not listed maps to an opacity, so it is meant only for kParamOpacity1 to
// kParamOpacity1 + 7. For example, kParamOpacity1 + 7 reads colors[7].a.
float fieldOf(const aecorv::RenderSettings& s, ParamIndex index) {
  switch (index) {
    case kParamBlendRadius:
      return s.blendRadius;
    case kParamFalloffGamma:
      return s.gamma;
    case kParamSpeed:
      return s.speed;
    case kParamScaleX:
      return s.scaleX;
    case kParamScaleY:
      return s.scaleY;
    default:
      return s.colors[static_cast<size_t>(index - kParamOpacity1)].a;
  }
}

// Limits as the readers apply them, expected values formed in float like the readers do.
const SliderCase kSliderCases[] = {
    {kParamBlendRadius, 0.0, 0.001f},
    {kParamBlendRadius, 24.0, 24.0f * 0.01f},
    {kParamBlendRadius, 80.0, 80.0f * 0.01f},
    {kParamBlendRadius, kNaN, 0.001f},
    {kParamFalloffGamma, 0.0, 0.01f},
    {kParamFalloffGamma, 2.5, 2.5f},
    {kParamFalloffGamma, kNaN, 0.01f},
    {kParamSpeed, 12.0, 10.0f},
    {kParamSpeed, -1.0, 0.0f},
    {kParamSpeed, 3.3, 3.3f},
    {kParamSpeed, kNaN, 10.0f},
    {kParamScaleX, -5.0, 0.0f},
    {kParamScaleX, kNaN, 0.0f},
    {kParamScaleX, 250.5, 250.5f},
    {kParamScaleY, -5.0, 0.0f},
    {kParamScaleY, kNaN, 0.0f},
    {kParamOpacity1, 150.0, 1.0f},
    {kParamOpacity1, -20.0, 0.0f},
    {kParamOpacity1, kNaN, 1.0f},
    {static_cast<ParamIndex>(kParamOpacity1 + 7), 50.0, 50.0f * 0.01f},
};

// In the table, NaN falls to the lower limit for blend radius, gamma and the scales, but to the
// upper limit for speed (10) and opacity (1). Expected values are compared as bit patterns, so 24
// must become 24.0f * 0.01f exactly.
TEST(LegacyReader, SliderLimitsInFloat) {
  for (const SliderCase& c : kSliderCases) {
    LegacyParams params;
    params.slider(c.index) = c.value;
    const aecorv::RenderSettings settings = readLegacy(params);
    EXPECT_EQ(bitsOf(fieldOf(settings, c.index)), bitsOf(c.expected))
        << "index " << c.index << " value " << c.value;
  }
}

// Opacity 40 is multiplied by 0.01f, giving 0x3ECCCCCC. The nearest float to 0.4 is 0x3ECCCCCD,
// one unit above it.
TEST(LegacyReader, OpacityFortyIsOneUnitBelowNearestPointFour) {
  LegacyParams params;
  params.slider(kParamOpacity1 + 2) = 40.0;
  const aecorv::RenderSettings settings = readLegacy(params);
  EXPECT_EQ(bitsOf(settings.colors[2].a), 0x3ECCCCCCu);
  EXPECT_EQ(bitsOf(0.4f), 0x3ECCCCCDu);
}

TEST(LegacyReader, SeedRoundsTheHostsDoubleThenAtLeastOne) {
  const struct {
    double value;
    int32_t seed;
  } cases[] = {{0.4, 1},  {2.5, 3},         {kNaN, 1},        {7.49999999, 7},
               {-3.0, 1}, {99999.0, 99999}, {1e12, INT32_MAX}};
  for (const auto& c : cases) {
    LegacyParams params;
    params.slider(kParamSeed) = c.value;
    EXPECT_EQ(readLegacy(params).seed, c.seed) << c.value;
  }
}

// The pixel {0, 255, 128, 0} has alpha 0, which is not read. The colour's alpha comes from opacity
// 50 instead, giving 0.5. Green is 128 / 255, about 0.50196.
TEST(LegacyReader, CheckboxAndColours) {
  LegacyParams params;
  params.def(kParamScaleYFollowsX).u.bd.value = 0;
  params.def(kParamColor1).u.cd.value = PF_Pixel{0, 255, 128, 0};
  params.slider(kParamOpacity1) = 50.0;
  aecorv::RenderSettings settings = readLegacy(params);
  EXPECT_FALSE(settings.scaleYFollowsX);
  EXPECT_EQ(settings.colors[0].r, 1.0f);
  EXPECT_EQ(bitsOf(settings.colors[0].g), bitsOf(128.0f / 255.0f));
  EXPECT_EQ(settings.colors[0].b, 0.0f);
  EXPECT_EQ(bitsOf(settings.colors[0].a), bitsOf(50.0f * 0.01f));
  EXPECT_NEAR(settings.colors[0].g, 0.5019608f, 1e-7f);

  params.def(kParamScaleYFollowsX).u.bd.value = -7;  // any value but 0 is on
  settings = readLegacy(params);
  EXPECT_TRUE(settings.scaleYFollowsX);
  // Colour 1 still holds the defaults from the constructor, red 10 and blue 30.
  EXPECT_EQ(bitsOf(settings.colors[1].r), bitsOf(10.0f / 255.0f));
  EXPECT_EQ(bitsOf(settings.colors[1].b), bitsOf(30.0f / 255.0f));
}

// With no colour entry, red, green and blue read as 0 while the opacity is still read. With
// neither entry present, the alpha becomes 1.
TEST(LegacyReader, MissingColourAndOpacityEntries) {
  LegacyParams params;
  params.remove(kParamColor1 + 2);
  params.slider(kParamOpacity1 + 2) = 40.0;
  aecorv::RenderSettings settings = readLegacy(params);
  EXPECT_EQ(settings.colors[2].r, 0.0f);
  EXPECT_EQ(settings.colors[2].g, 0.0f);
  EXPECT_EQ(settings.colors[2].b, 0.0f);
  EXPECT_EQ(bitsOf(settings.colors[2].a), 0x3ECCCCCCu);

  params.remove(kParamOpacity1 + 2);
  settings = readLegacy(params);
  EXPECT_EQ(settings.colors[2].r, 0.0f);
  EXPECT_EQ(settings.colors[2].a, 1.0f);
  EXPECT_EQ(bitsOf(settings.colors[3].g), bitsOf(20.0f / 255.0f));  // neighbours unaffected
}

// The reader overwrites every field rather than relying on a reset. The stale time 9 becomes 0
// because in_data is null, seed 77 becomes the default 1, and colour 5 becomes black with alpha 1
// because both its entries are missing.
TEST(LegacyReader, WritesEveryFieldWithoutReset) {
  LegacyParams params;
  aecorv::RenderSettings settings;
  settings.time = 9.0f;
  settings.seed = 77;
  settings.colors[5] = aecorv::ColorRGB{0.9f, 0.9f, 0.9f, 0.2f};
  params.remove(kParamColor1 + 5);
  params.remove(kParamOpacity1 + 5);
  readSettingsFromParams(nullptr, params.array(), settings);
  EXPECT_EQ(settings.time, 0.0f);
  EXPECT_EQ(settings.seed, 1);
  EXPECT_EQ(settings.colors[5].r, 0.0f);
  EXPECT_EQ(settings.colors[5].a, 1.0f);
}

// The time is current_time divided by time_scale in float: 1001 / 30000 is about 0.0333667 and -45
// / 30 is -1.5. A zero scale or a null in_data gives 0 instead of a division.
TEST(LegacyReader, TimeFromInData) {
  LegacyParams params;
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof(in_data));
  in_data.current_time = 1001;
  in_data.time_scale = 30000;
  EXPECT_EQ(bitsOf(readLegacy(params, &in_data).time), bitsOf(1001.0f / 30000.0f));
  EXPECT_NEAR(readLegacy(params, &in_data).time, 0.0333666652f, 1e-9f);
  in_data.current_time = -45;
  in_data.time_scale = 30;
  EXPECT_EQ(readLegacy(params, &in_data).time, -1.5f);
  in_data.time_scale = 0;
  EXPECT_EQ(readLegacy(params, &in_data).time, 0.0f);
  EXPECT_EQ(readLegacy(params, nullptr).time, 0.0f);
}

// A numerator of 0 or below counts as 1 ({-3, 2} gives 0.5), and a denominator of 0 counts as 1
// ({3, 0} gives 3). Results below 0.000001 are raised to it: 1 / 4000000000 and 2 / 4294967295
// both land there.
TEST(DownsampleFactor, Ratios) {
  const struct {
    A_long num;
    A_u_long den;
    float expected;
  } cases[] = {{1, 2, 0.5f},
               {0, 2, 0.5f},
               {-3, 2, 0.5f},
               {3, 0, 3.0f},
               {1, 1, 1.0f},
               {1, 3, 1.0f / 3.0f},
               {1, 4000000000u, 0.000001f},
               {0, 0, 1.0f},
               {2, 4294967295u, 0.000001f}};
  for (const auto& c : cases) {
    EXPECT_EQ(bitsOf(downsampleFactor(PF_RationalScale{c.num, c.den})), bitsOf(c.expected))
        << c.num << "/" << c.den;
  }
}

// ---- smart path: check-outs through the simulated host ----------------------------------

class CheckoutReader : public ::testing::Test {
 protected:
  // The call log is cleared after declaring the parameters, so each test sees only the calls the
  // reader makes.
  void SetUp() override {
    declareParams(host);
    host.calls().clear();
  }
  PF_Err read(aecorv::RenderSettings& settings) {
    return checkoutSettings(host.inData(), settings);
  }
  Host host;
};

// Parameters are declared again for each case, so only one value differs from the defaults.
TEST_F(CheckoutReader, SliderLimitsInFloat) {
  for (const SliderCase& c : kSliderCases) {
    declareParams(host);  // back to the defaults
    host.setFloat(c.index, c.value);
    aecorv::RenderSettings settings;
    ASSERT_EQ(read(settings), PF_Err_NONE);
    EXPECT_EQ(bitsOf(fieldOf(settings, c.index)), bitsOf(c.expected))
        << "index " << c.index << " value " << c.value;
  }
  EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
}

// This path rounds the value after it has become a float. So 7.49999999 is 7.5 and gives 8, where
// the legacy reader gives 7.
TEST_F(CheckoutReader, SeedRoundsTheFloatValueThenAtLeastOne) {
  const struct {
    double value;
    int32_t seed;
  } cases[] = {{0.4, 1}, {2.5, 3}, {kNaN, 1}, {7.49999999, 8}, {-3.0, 1}, {99999.0, 99999}};
  for (const auto& c : cases) {
    host.setFloat(kParamSeed, c.value);
    aecorv::RenderSettings settings;
    ASSERT_EQ(read(settings), PF_Err_NONE);
    EXPECT_EQ(settings.seed, c.seed) << c.value;
  }
}

// Each checkout must carry the time arguments 1001, 7 and 30000. The 23 checkouts are matched by
// 23 checkins. The preset alpha 0.25 on colour 7 is replaced by 1. Colour 0's blue, 244 / 255,
// comes from the declared default.
TEST_F(CheckoutReader, ResetsThenReadsEveryParameterAtTheCurrentTime) {
  host.setTime(1001, 7, 30000);
  host.setCheckbox(kParamScaleYFollowsX, false);
  host.setColor(kParamColor1 + 5, PF_Pixel{0, 255, 128, 0});
  host.setFloat(kParamOpacity1 + 5, 50.0);
  host.setFloat(kParamOpacity1 + 6, 40.0);
  aecorv::RenderSettings settings;
  settings.colors[7].a = 0.25f;  // reset before reading
  ASSERT_EQ(read(settings), PF_Err_NONE);
  EXPECT_EQ(bitsOf(settings.time), bitsOf(1001.0f / 30000.0f));
  EXPECT_FALSE(settings.scaleYFollowsX);
  EXPECT_EQ(settings.colors[5].r, 1.0f);
  EXPECT_EQ(bitsOf(settings.colors[5].g), bitsOf(128.0f / 255.0f));
  EXPECT_EQ(settings.colors[5].b, 0.0f);
  EXPECT_EQ(bitsOf(settings.colors[5].a), bitsOf(50.0f * 0.01f));
  EXPECT_EQ(bitsOf(settings.colors[6].a), 0x3ECCCCCCu);
  EXPECT_EQ(settings.colors[7].a, 1.0f);
  EXPECT_EQ(bitsOf(settings.colors[0].b), bitsOf(244.0f / 255.0f));
  for (const auto& r : host.calls().records("checkout_param")) {
    EXPECT_EQ(r.args.at(1), 1001);
    EXPECT_EQ(r.args.at(2), 7);
    EXPECT_EQ(r.args.at(3), 30000);
  }
  EXPECT_EQ(host.calls().count("checkout_param"), 23);
  EXPECT_EQ(host.calls().count("checkin_param"), 23);

  // A time scale of 0 gives a time of 0.
  host.setTime(5, 1, 0);
  ASSERT_EQ(read(settings), PF_Err_NONE);
  EXPECT_EQ(settings.time, 0.0f);
}

// The nth checkout fails with error 30 + n, and the reader returns that error straight away. The
// recorded indices include the failed checkout, which is the last one listed. Only the n - 1 that
// succeeded are checked back in.
TEST_F(CheckoutReader, StopsAtTheFirstFailedCheckout) {
  const struct {
    int nth;
    std::vector<std::int64_t> checkedOut;
  } cases[] = {
      {1, {4}},
      {3, {4, 5, 8}},
      {9, {4, 5, 8, 9, 12, 13, 14, 18, 28}},
  };
  for (const auto& c : cases) {
    host.calls().clear();
    host.calls().failNth("checkout_param", c.nth, 30 + c.nth);
    aecorv::RenderSettings settings;
    EXPECT_EQ(read(settings), 30 + c.nth);
    std::vector<std::int64_t> out;
    for (const auto& r : host.calls().records("checkout_param")) {
      out.push_back(r.args.at(0));
    }
    EXPECT_EQ(out, c.checkedOut);
    EXPECT_EQ(host.calls().count("checkin_param"), c.nth - 1);
    EXPECT_TRUE(host.checkoutsBalanced()) << host.unbalancedCheckouts();
  }
}

// When the checkout fails, each helper returns its error and leaves the caller's value as it was.
// When only the checkin fails, the value is still read and the helper returns PF_Err_NONE.
TEST_F(CheckoutReader, HelpersKeepTheValueOnFailureAndIgnoreTheCheckin) {
  host.setFloat(kParamSpeed, 4.0);
  host.setCheckbox(kParamRelativePosition, true);
  float speed = -1.0f;
  bool relative = false;
  host.calls().failNth("checkout_param", 1, 12);
  EXPECT_EQ(checkoutFloatParam(host.inData(), kParamSpeed, &speed), 12);
  EXPECT_EQ(speed, -1.0f);
  host.calls().failNth("checkout_param", 1, 13);
  EXPECT_EQ(checkoutCheckboxParam(host.inData(), kParamRelativePosition, &relative), 13);
  EXPECT_FALSE(relative);

  host.calls().failAlways("checkin_param", 14);
  EXPECT_EQ(checkoutFloatParam(host.inData(), kParamSpeed, &speed), PF_Err_NONE);
  EXPECT_EQ(speed, 4.0f);
  EXPECT_EQ(checkoutCheckboxParam(host.inData(), kParamRelativePosition, &relative), PF_Err_NONE);
  EXPECT_TRUE(relative);
}

// Passing null must return without effect.
TEST(DeletePreRenderData, NullDoesNothing) {
  deletePreRenderData(nullptr);
  SUCCEED();
}

}  // namespace
