#include "ACVParams.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ACVEffectDescription.h"
#include "model/GradientModel.h"

namespace {

constexpr PF_FpShort kCurveTolerance = 0.05f;
constexpr A_long kAppend = -1;  // add_param index: after the last parameter

// Text beside a checkbox: empty, but never a null pointer.
constexpr A_char kNoCheckboxText[] = "";

struct SliderSpec {
  PF_FpShort validMin;
  PF_FpShort validMax;
  PF_FpShort sliderMin;
  PF_FpShort sliderMax;
  PF_FpShort dephault;
  PF_Precision precision;
};

constexpr SliderSpec kBlendRadius = {1.0f, 80.0f, 4.0f, 45.0f, 24.0f, 1};
constexpr SliderSpec kFalloffGamma = {0.1f, 4.0f, 0.25f, 2.0f, 1.0f, 2};
constexpr SliderSpec kSpeed = {0.0f, 10.0f, 0.0f, 10.0f, 1.0f, 1};
constexpr SliderSpec kSeed = {1.0f, 99999.0f, 1.0f, 9999.0f, 1.0f, 0};
constexpr SliderSpec kPointScale = {0.0f, 300.0f, 10.0f, 200.0f, 100.0f, 1};
constexpr SliderSpec kOpacity = {0.0f, 100.0f, 0.0f, 100.0f, 100.0f, 0};

// One channel of a float colour as a colour parameter's byte: limited to 0..1 (upper bound
// first, so a NaN gives 1), scaled by 255 in single precision, rounded half away from zero.
A_u_char channelByte(float channel) {
  float v = channel < 1.0f ? channel : 1.0f;
  v = v > 0.0f ? v : 0.0f;
  const float scaled = v * 255.0f;
  return static_cast<A_u_char>(std::lround(scaled));
}

// Fills the one parameter record that every parameter reuses and lends it to add_param.
class ParamAdder {
 public:
  explicit ParamAdder(PF_InData* in_data) : in_data_(in_data) {}

  // The first non-zero result of add_param; 0 while every call has succeeded.
  PF_Err error() const { return err_; }

  void groupStart(A_long id, const A_char* name, PF_ParamFlags flags) {
    begin(PF_Param_GROUP_START, name, flags);
    add(id);
  }

  void groupEnd(A_long id) {
    begin(PF_Param_GROUP_END, nullptr, 0);
    add(id);
  }

  void floatSlider(A_long id, const A_char* name, const SliderSpec& spec) {
    begin(PF_Param_FLOAT_SLIDER, name, 0);
    PF_FloatSliderDef& fs = def_.u.fs_d;
    fs.value = static_cast<PF_FpLong>(spec.dephault);
    fs.dephault = spec.dephault;
    fs.valid_min = spec.validMin;
    fs.valid_max = spec.validMax;
    fs.slider_min = spec.sliderMin;
    fs.slider_max = spec.sliderMax;
    fs.precision = spec.precision;
    fs.curve_tolerance = kCurveTolerance;
    add(id);
  }

  void checkbox(A_long id, const A_char* name, A_long value, PF_Boolean dephault,
                PF_ParamFlags flags) {
    begin(PF_Param_CHECKBOX, name, flags);
    def_.u.bd.value = value;
    def_.u.bd.dephault = dephault;
    def_.u.bd.u.nameptr = kNoCheckboxText;
    add(id);
  }

  void color(A_long id, const A_char* name, const aecorv::ColorRGB& colour) {
    begin(PF_Param_COLOR, name, 0);
    PF_Pixel pixel = {};
    pixel.alpha = 255;
    pixel.red = channelByte(colour.r);
    pixel.green = channelByte(colour.g);
    pixel.blue = channelByte(colour.b);
    def_.u.cd.value = pixel;
    def_.u.cd.dephault = pixel;
    add(id);
  }

 private:
  // Clears the record in full, then sets the kind, the name (at most 31 characters and a
  // terminating zero; none for a group end) and the flags.
  void begin(PF_ParamType type, const A_char* name, PF_ParamFlags flags) {
    std::memset(&def_, 0, sizeof(def_));
    def_.param_type = type;
    if (name != nullptr) {
      constexpr size_t kLast = sizeof(def_.name) - 1;
      for (size_t i = 0; i < kLast && name[i] != '\0'; ++i) {
        def_.name[i] = name[i];
      }
      def_.name[kLast] = '\0';
    }
    def_.flags = flags;
  }

  // Sets the ID and lends the record to the host, unless an earlier parameter failed.
  void add(A_long id) {
    if (err_ != PF_Err_NONE) {
      return;
    }
    def_.uu.id = id;
    err_ = in_data_->inter.add_param(in_data_->effect_ref, kAppend, &def_);
  }

  PF_InData* in_data_;
  PF_ParamDef def_ = {};
  PF_Err err_ = PF_Err_NONE;
};

}  // namespace

PF_Err setupParams(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[]) {
  if (in_data == nullptr || out_data == nullptr || in_data->inter.add_param == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const aecorv::ColorArray colours = aecorv::defaultColors();

  A_char versionLine[64] = {};
  std::snprintf(versionLine, sizeof(versionLine), "%s v%s b%d (%s)", kACVDisplayName,
                kACVVersionText, kACVBuildNumber, kACVPlatformName);

  // The adder stops at the first add_param that fails: the parameters after it are not
  // added, and its error is the command's result.
  ParamAdder adder(in_data);
  adder.groupStart(kIdHeaderStart, versionLine, PF_ParamFlag_START_COLLAPSED);
  adder.groupEnd(kIdHeaderEnd);

  adder.groupStart(kIdFieldStart, "Field", 0);
  adder.floatSlider(kIdBlendRadius, "Blend Radius", kBlendRadius);
  adder.floatSlider(kIdFalloffGamma, "Color Falloff Gamma", kFalloffGamma);
  adder.groupEnd(kIdFieldEnd);

  adder.groupStart(kIdMotionStart, "Motion", 0);
  adder.floatSlider(kIdSpeed, "Speed", kSpeed);
  adder.floatSlider(kIdSeed, "Random Seed", kSeed);
  adder.groupEnd(kIdMotionEnd);

  adder.groupStart(kIdScaleStart, "Point Scale", 0);
  adder.floatSlider(kIdScaleX, "Point Scale X", kPointScale);
  adder.checkbox(kIdScaleYFollowsX, "Y Point Scale Follows X", 1, 1, 0);
  adder.floatSlider(kIdScaleY, "Point Scale Y", kPointScale);
  adder.groupEnd(kIdScaleEnd);

  // On for a new instance; projects saved before the option existed open with it off.
  adder.checkbox(kIdRelativePosition, "Relative Position", 0, 1,
                 PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS);

  adder.groupStart(kIdColorsStart, "Colors", PF_ParamFlag_START_COLLAPSED);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    A_char name[16] = {};
    std::snprintf(name, sizeof(name), "Color %d", i + 1);
    adder.color(kIdColor1 + i, name, colours[static_cast<size_t>(i)]);
  }
  adder.groupEnd(kIdColorsEnd);

  adder.groupStart(kIdOpacityStart, "Opacity", PF_ParamFlag_START_COLLAPSED);
  for (int i = 0; i < aecorv::kPointCount; ++i) {
    A_char name[32] = {};
    std::snprintf(name, sizeof(name), "Opacity %d", i + 1);
    adder.floatSlider(kIdOpacity1 + i, name, kOpacity);
  }
  adder.groupEnd(kIdOpacityEnd);

  if (adder.error() != PF_Err_NONE) {
    return adder.error();
  }
  out_data->num_params = kParamCount;
  return PF_Err_NONE;
}
