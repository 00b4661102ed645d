// Parameter values given by the user (--set "Name=value", scene files), checked against the
// parameter's declaration, and the readable table of declared parameters (--params).
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <variant>

#include "aesdk/aesdk.h"

namespace corvane::host {
class Host;
}

namespace corvane::driver {

struct SceneParam;

// A value ready for the host: a float slider's number, a checkbox state or a colour.
using ParamValue = std::variant<double, bool, PF_Pixel>;

// Reads `text` for the parameter declared by `def`: a number within the accepted range for a
// float slider, "on" or "off" for a checkbox, "#rrggbb" for a colour. Throws
// std::invalid_argument with a message naming the parameter and what it takes.
ParamValue parseParamText(const PF_ParamDef& def, const std::string& text);

// Sets the parameter shown as `name` on the host. Throws std::invalid_argument for an unknown
// name, a parameter that takes no value (groups, the input layer) or a bad value.
void setParamByName(host::Host& host, const std::string& name, const std::string& text);
// The same for a value of a scene file (numbers and true/false may stand as JSON values).
void setParamFromScene(host::Host& host, const SceneParam& param);

// Prints every declared parameter: index, ID, kind, name, accepted and slider ranges,
// default, precision and flags.
void printParamTable(const host::Host& host, std::ostream& out);

}  // namespace corvane::driver
