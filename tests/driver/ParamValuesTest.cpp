// Values the user gives by name (--set, scene files) against every float parameter's declared
// bounds: the documented bounds, as the parameter table prints them, are accepted both ways,
// and the nearest single-precision values beyond them are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace corvane::driver
