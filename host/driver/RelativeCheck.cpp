#include "RelativeCheck.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "corvane/host/Host.h"

namespace corvane::driver {
namespace {

struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

// The outcome of carrying a point through a matrix.
enum class Carried { kOk, kOverflow, kAtInfinity };

bool finite(const A_Matrix4& m) {
  for (const auto& row : m.mat) {
    for (const double v : row) {
      if (!std::isfinite(v)) {
        return false;
      }
    }
  }
  return true;
}

// p as a row vector times m, with the homogeneous divide.
Carried carry(const A_Matrix4& m, const Point& p, Point& out) {
  double v[4];
  for (int j = 0; j < 4; ++j) {
    v[j] = p.x * m.mat[0][j] + p.y * m.mat[1][j] + p.z * m.mat[2][j] + m.mat[3][j];
    if (!std::isfinite(v[j])) {
      return Carried::kOverflow;
    }
  }
  if (std::fabs(v[3]) <= 1e-9) {
    return Carried::kAtInfinity;
  }
  out = Point{v[0] / v[3], v[1] / v[3], v[2] / v[3]};
  return std::isfinite(out.x) && std::isfinite(out.y) && std::isfinite(out.z) ? Carried::kOk
                                                                              : Carried::kOverflow;
}

// Gauss-Jordan elimination with partial pivoting, as the effect inverts the camera.
bool invert(const A_Matrix4& m, A_Matrix4& out) {
  double a[4][8] = {};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      a[i][k] = m.mat[i][k];
    }
    a[i][4 + i] = 1.0;
  }
  for (int j = 0; j < 4; ++j) {
    int pivot = j;
    for (int r = j + 1; r < 4; ++r) {
      if (std::fabs(a[r][j]) > std::fabs(a[pivot][j])) {
        pivot = r;
      }
    }
    if (std::fabs(a[pivot][j]) <= 1e-12) {
      return false;
    }
    if (pivot != j) {
      std::swap(a[pivot], a[j]);
    }
    const double q = 1.0 / a[j][j];
    for (double& v : a[j]) {
      v *= q;
    }
    for (int i = 0; i < 4; ++i) {
      if (i != j) {
        const double f = a[i][j];
        for (int k = 0; k < 8; ++k) {
          a[i][k] -= f * a[j][k];
        }
      }
    }
  }
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      out.mat[i][k] = a[i][4 + k];
    }
  }
  return finite(out);
}

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string pointText(const Point& p) {
  return "(" + number(p.x) + ", " + number(p.y) + ", " + number(p.z) + ")";
}

}  // namespace

std::string relativeOffsetProblem(host::Host& host) {
  const host::LayerData layer = host.layer();
  const PF_InData& in = *host.inData();
  if (!layer.hasLayer) {
    return "the host has no layer for the effect";
  }
  const bool qualifies = layer.objectType == AEGP_ObjectType_TEXT ||
                         layer.objectType == AEGP_ObjectType_VECTOR ||
                         (layer.flags & AEGP_LayerFlag_COLLAPSE) != 0;
  if (!qualifies) {
    return {};  // the offset is 0 without a question to the host
  }
  if (layer.compTime && layer.compTime->scale == 0) {
    return "the composition time has a time scale of 0";
  }
  const bool anchor3D = layer.anchorType == AEGP_StreamType_ThreeD_SPATIAL ||
                        layer.anchorType == AEGP_StreamType_ThreeD;
  const bool anchor2D =
      layer.anchorType == AEGP_StreamType_TwoD_SPATIAL || layer.anchorType == AEGP_StreamType_TwoD;
  if (!anchor3D && !anchor2D) {
    return "the anchor point stream has type " + std::to_string(layer.anchorType) +
           ", neither 2-D nor 3-D";
  }
  const AEGP_ThreeDVal value =
      layer.anchor ? *layer.anchor : AEGP_ThreeDVal{in.width / 2.0, in.height / 2.0, 0.0};
  const Point anchor{value.x, value.y, anchor3D ? value.z : 0.0};
  if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y) || !std::isfinite(anchor.z)) {
    return "the anchor point " + pointText(anchor) + " is not finite";
  }
  if (!finite(layer.layerToWorld)) {
    return "the layer-to-world matrix has an entry that is not finite";
  }
  Point world;
  switch (carry(layer.layerToWorld, anchor, world)) {
    case Carried::kOverflow:
      return "the layer-to-world matrix carries the anchor point " + pointText(anchor) +
             " beyond the range of numbers (overflow)";
    case Carried::kAtInfinity:
      return "the layer-to-world matrix carries the anchor point " + pointText(anchor) +
             " to infinity (its homogeneous weight is 0)";
    case Carried::kOk:
      break;
  }
  if ((layer.flags & AEGP_LayerFlag_LAYER_IS_3D) != 0) {
    A_Matrix4 camera = layer.camera
                           ? *layer.camera
                           : host::defaultCameraMatrix(in.width, in.height, layer.cameraDistance);
    const double distance = layer.cameraDistance;
    const int planeWidth = layer.planeWidth ? *layer.planeWidth : in.width;
    const int planeHeight = layer.planeHeight ? *layer.planeHeight : in.height;
    if (!finite(camera)) {
      return "the camera matrix has an entry that is not finite";
    }
    if (!std::isfinite(distance) || std::fabs(distance) <= 1e-9) {
      return "the camera's distance to its image plane is " + number(distance) +
             " (it must be a finite number other than 0)";
    }
    if (planeWidth <= 0 || planeHeight <= 0) {
      return "the camera's image plane is " + std::to_string(planeWidth) + "x" +
             std::to_string(planeHeight) + " pixels (degenerate: both sides must be above 0)";
    }
    const PF_RationalScale par = in.pixel_aspect_ratio;
    if (par.num <= 0 || par.den == 0) {
      return "the layer's pixel aspect ratio " + std::to_string(par.num) + "/" +
             std::to_string(par.den) + " is not a positive ratio";
    }
    if (static_cast<long long>(par.num) == static_cast<long long>(par.den)) {
      if (!layer.hasComp) {
        return "the layer has no composition (its pixel aspect ratio is needed)";
      }
      if (!layer.hasItem) {
        return "the composition has no item (its pixel aspect ratio is needed)";
      }
      const A_Ratio item = layer.itemPixelAspect;
      if (item.num <= 0 || item.den == 0) {
        return "the composition's pixel aspect ratio " + std::to_string(item.num) + "/" +
               std::to_string(item.den) + " is not a positive ratio";
      }
      const double s = static_cast<double>(item.den) / static_cast<double>(item.num);
      for (double& v : camera.mat[0]) {
        v *= s;
      }
    }
    A_Matrix4 inverse{};
    if (!invert(camera, inverse)) {
      return "the camera matrix cannot be inverted (it is degenerate)";
    }
    Point c;
    if (carry(inverse, world, c) != Carried::kOk) {
      return "the anchor point " + pointText(world) +
             " cannot be carried into camera space (overflow)";
    }
    if (std::fabs(c.z) <= 1e-9) {
      return "the anchor point " + pointText(world) +
             " lies in the camera's own plane (at the camera's depth), so it has no "
             "projection; move the camera or the layer along z";
    }
    const double x = c.x * distance / c.z + planeWidth * 0.5;
    const double y = c.y * distance / c.z + planeHeight * 0.5;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      return std::string("the projection of the anchor point ") + pointText(world) +
             (c.z < 0 ? " (behind the camera)" : "") + " overflows";
    }
    world.x = x;
    world.y = y;
  }
  const double offsetX = world.x / in.width - 0.5;
  const double offsetY = world.y / in.height - 0.5;
  if (!std::isfinite(static_cast<float>(offsetX)) || !std::isfinite(static_cast<float>(offsetY))) {
    return "the anchor point lands at (" + number(world.x) + ", " + number(world.y) +
           "), too far from the layer for an offset (overflow)";
  }
  return {};
}

}  // namespace corvane::driver
