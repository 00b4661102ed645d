// Scene files: the composition around the effect's layer (layer kind and flags, anchor point,
// layer-to-world transform, camera, pixel aspect ratios) and parameter values, read from JSON.
// The format is described in docs/scene-format.md.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace corvane::driver {

using Matrix4 = std::array<std::array<double, 4>, 4>;  // [row][column], translation in row 3

struct Rational {
  int num = 1;
  unsigned den = 1;
};

struct SceneCamera {
  Matrix4 matrix{};
  double distance = 0.0;
  int planeWidth = 0;  // composition pixels (the host's 16-bit field)
  int planeHeight = 0;
};

// A parameter value as the scene gives it, with its place in the file for messages.
struct SceneParam {
  std::string name;
  std::string where;  // JSON pointer, e.g. /params/Speed
  std::variant<double, bool, std::string> value;
};

struct Scene {
  std::optional<int> width;
  std::optional<int> height;
  std::optional<std::string> timeSeconds;  // decimal text of the time in seconds

  std::optional<int> objectType;  // the host's layer object type (0 AV, 3 text, 4 shape, ...)
  bool collapse = false;          // collapse transformations
  bool threeD = false;            // 3-D layer
  std::optional<std::array<double, 3>> anchor;
  bool anchorIs3D = false;  // the anchor stream is 3-D (else 2-D with z = 0)
  std::optional<Matrix4> layerToWorld;
  std::optional<SceneCamera> camera;
  std::optional<Rational> layerPixelAspect;  // the in-data record's pixel aspect ratio
  std::optional<Rational> compPixelAspect;   // the composition item's pixel aspect ratio

  std::vector<SceneParam> params;  // by name
};

// A scene file that cannot be used; what() reads "FILE:LINE:COLUMN: ..." for syntax errors and
// "FILE: /json/pointer: ..." for content errors.
class SceneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Scene parseScene(const std::string& text, const std::string& fileName);
Scene loadScene(const std::string& path);

}  // namespace corvane::driver
