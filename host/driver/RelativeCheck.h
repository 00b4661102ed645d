// Why the effect's relative-position offset fails for what the simulated host holds: the same
// questions the effect asks of the layer, its transform and the composition camera, answered
// with a reason a user can act on. The effect itself only reports host error 516.
#pragma once

#include <string>

#include "aesdk/aesdk.h"

namespace corvane::host {
class Host;
}

namespace corvane::driver {

// The reason the offset cannot be computed from the host's layer data, in-data size and
// pixel aspect ratio (none of which change with time here); empty when they give none.
std::string relativeOffsetProblem(host::Host& host);

}  // namespace corvane::driver
