// Values the user gives by name (--set, scene files) against every float parameter's declared
// bounds: the documented bounds, as the parameter table prints them, are accepted both ways,
// and the nearest single-precision values beyond them are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "ParamValues.h"
#include "Scene.h"
#include "corvane/host/Host.h"
#include "corvane/host/Plugin.h"

namespace corvane::driver {
namespace {

// A number as the parameter table shows it.
std::string shown(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
  return text;
}

// A number that reads back as exactly `v` in single precision.
std::string exact(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

TEST(ParamValues, EveryFloatBoundIsAcceptedAndBeyondItIsRefused) {
  const host::Plugin plugin(CORVANE_PLUGIN_WINDOWS);
  host::Host host(plugin);
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  int floats = 0;
  for (int index = 1; index < host.paramCount(); ++index) {
    const PF_ParamDef def = host.paramDef(index);
    if (def.param_type != PF_Param_FLOAT_SLIDER) {
      continue;
    }
    ++floats;
    const std::string name = def.name;
    SCOPED_TRACE(name);
    const float bounds[] = {def.u.fs_d.valid_min, def.u.fs_d.valid_max};
    const float beyond[] = {std::nextafter(bounds[0], -INFINITY),
                            std::nextafter(bounds[1], INFINITY)};
    for (int side = 0; side < 2; ++side) {
      const std::string text = shown(bounds[side]);
      EXPECT_NO_THROW(setParamByName(host, name, text)) << text;
      EXPECT_EQ(static_cast<float>(host.floatValue(index)), bounds[side]) << text;
      host.setFloat(index, static_cast<double>(def.u.fs_d.dephault));
      EXPECT_NO_THROW(
          setParamFromScene(host, SceneParam{name, "/params/" + name, std::stod(text)}));
      EXPECT_EQ(static_cast<float>(host.floatValue(index)), bounds[side]) << text;

      const std::string outside = exact(beyond[side]);
      EXPECT_THROW(setParamByName(host, name, outside), std::invalid_argument) << outside;
      EXPECT_THROW(setParamFromScene(host, SceneParam{name, "/params/" + name, std::stod(outside)}),
                   std::invalid_argument)
          << outside;
    }
  }
  EXPECT_GT(floats, 10);
}

// Numbers are read in one strict decimal form: no hexadecimal, infinities, NaNs or spaces, and
// a number too large or so close to zero that it would be read as 0 is refused as out of range.
TEST(ParamValues, NumbersAreReadInOneStrictDecimalForm) {
  const host::Plugin plugin(CORVANE_PLUGIN_WINDOWS);
  host::Host host(plugin);
  ASSERT_EQ(host.paramsSetup().err, PF_Err_NONE);
  const int index = host.paramIndex("Speed");
  ASSERT_GE(index, 0);
  const PF_ParamDef def = host.paramDef(index);
  const std::pair<const char*, double> numbers[] = {
      {"5", 5.0},   {"+2.5", 2.5},     {".5", 0.5},        {"5.", 5.0},    {"2E-1", 0.2},
      {"0", 0.0},   {"-0", 0.0},       {"1e-300", 1e-300}, {"0.000", 0.0}, {"0e999999", 0.0},
      {"10", 10.0}, {"0010.00", 10.0}, {"1000e-2", 10.0},
  };
  for (const auto& [text, value] : numbers) {
    EXPECT_EQ(std::get<double>(parseParamText(def, text)), value) << text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {"0x5", "takes a number from 0 to 10, not \"0x5\""},
      {"0x1p2", "not \"0x1p2\""},
      {"0X5", "not \"0X5\""},
      {"inf", "not \"inf\""},
      {"nan", "not \"nan\""},
      {" 5", "not \" 5\""},
      {"5 ", "not \"5 \""},
      {"", "not \"\""},
      {"1e", "not \"1e\""},
      {"e5", "not \"e5\""},
      {"1.2.3", "not \"1.2.3\""},
      {"--1", "not \"--1\""},
      {"1,5", "not \"1,5\""},
      {"1e-400",
       "\"Speed\": 1e-400 is out of range: a number other than 0 must be at least "
       "2.225074e-308 in size"},
      {"4e-320", "4e-320 is out of range"},
      {"1e400", "\"Speed\": 1e400 is out of range: numbers go up to 1.797693e+308"},
      {"11", "11 is outside the accepted range 0 to 10"},
  };
  for (const auto& [text, message] : refused) {
    try {
      parseParamText(def, text);
      ADD_FAILURE() << '"' << text << "\" was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvane::driver
