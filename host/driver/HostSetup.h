// Puts a scene and the parameter values of the command line into the simulated host.
#pragma once

#include <string>
#include <vector>

namespace corvane::host {
class Host;
}

namespace corvane::driver {

struct Scene;

// Layer kind and flags, anchor point, layer-to-world transform, camera and pixel aspect
// ratios of `scene`; what the scene leaves out keeps the host's default.
void applySceneLayer(host::Host& host, const Scene& scene);

// Parameter values: the scene's first, then each "Name=value" of `sets` in order, so that the
// command line wins. Parameter setup must have run. Throws std::invalid_argument with a
// message naming the --set text, or SceneError naming the place in the scene file.
void applyParamValues(host::Host& host, const Scene& scene, const std::string& scenePath,
                      const std::vector<std::string>& sets);

}  // namespace corvane::driver
