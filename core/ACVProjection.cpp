// Geometry of the relative-position offset: finiteness of the host's matrices, the point
// transform with its homogeneous divide, a Gauss-Jordan inverse, and the projection of a
// world-space point through the composition's camera into composition pixels.
//
// Matrices are the host's row-major A_Matrix4; a point is a row vector (x, y, z, 1)
// multiplied on the left, so the translation stands in row 3 and column 3 gives the weight.
#include "ACVProjection.h"

#include <cmath>

namespace {

constexpr double kMinWeight = 1e-9;    // smallest usable homogeneous weight or depth
constexpr double kMinDistance = 1e-9;  // smallest usable camera-to-plane distance
constexpr double kMinPivot = 1e-12;    // smallest usable pivot of the inverse
constexpr int kAugmentedColumns = 8;

// The suite cache throws for a suite it cannot acquire; a null here would be the same case.
template <typename Suite>
const Suite& requireSuite(const Suite* suite) {
  if (suite == nullptr) {
    throw static_cast<A_Err>(PF_Err_BAD_CALLBACK_PARAM);
  }
  return *suite;
}

bool finite3(const Point3& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

void swapRows(double (&a)[4][kAugmentedColumns], int r1, int r2) {
  for (int k = 0; k < kAugmentedColumns; ++k) {
    const double t = a[r1][k];
    a[r1][k] = a[r2][k];
    a[r2][k] = t;
  }
}

}  // namespace

bool finiteMatrix(const A_Matrix4& m) {
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) {
      if (!std::isfinite(m.mat[row][col])) {
        return false;
      }
    }
  }
  return true;
}

bool transformPoint(const A_Matrix4& m, const Point3& p, Point3& out) {
  double v[4];
  for (int j = 0; j < 4; ++j) {
    const double xTerm = p.x * m.mat[0][j];
    const double yTerm = p.y * m.mat[1][j];
    const double zTerm = p.z * m.mat[2][j];
    v[j] = ((xTerm + yTerm) + zTerm) + m.mat[3][j];
    if (!std::isfinite(v[j])) {
      return false;
    }
  }
  const double w = v[3];
  if (std::fabs(w) <= kMinWeight) {
    return false;
  }
  out = Point3{v[0] / w, v[1] / w, v[2] / w};
  return finite3(out);
}

bool invertMatrix(const A_Matrix4& m, A_Matrix4& out) {
  if (!finiteMatrix(m)) {
    return false;
  }

  // [m | I], reduced to [I | m^-1].
  double a[4][kAugmentedColumns];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      a[i][k] = m.mat[i][k];
      a[i][4 + k] = (i == k) ? 1.0 : 0.0;
    }
  }

  for (int j = 0; j < 4; ++j) {
    // Partial pivoting; on equal magnitudes the upper row keeps the pivot.
    int pivot = j;
    for (int r = j + 1; r < 4; ++r) {
      if (std::fabs(a[r][j]) > std::fabs(a[pivot][j])) {
        pivot = r;
      }
    }
    if (std::fabs(a[pivot][j]) <= kMinPivot) {
      return false;
    }
    if (pivot != j) {
      swapRows(a, pivot, j);
    }

    const double q = 1.0 / a[j][j];
    for (int k = 0; k < kAugmentedColumns; ++k) {
      a[j][k] = a[j][k] * q;
    }

    for (int i = 0; i < 4; ++i) {
      if (i == j) {
        continue;
      }
      const double f = a[i][j];
      for (int k = 0; k < kAugmentedColumns; ++k) {
        a[i][k] = a[i][k] - f * a[j][k];
      }
    }
  }

  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 4; ++k) {
      out.mat[i][k] = a[i][4 + k];
    }
  }
  return finiteMatrix(out);
}

const AEGP_CompSuite21* ACVGetCompSuite(AEGP_SuiteHandler& suites) {
  const void* suite = suites.LoadSuite(kAEGPCompSuite, kAEGPCompSuiteVersion21);
  return &requireSuite(static_cast<const AEGP_CompSuite21*>(suite));
}

namespace {

// Square in-data pixels: the composition's own pixel aspect scales row 0 of the camera.
PF_Err applyCompPixelAspect(AEGP_SuiteHandler& suites, AEGP_LayerH layer, A_Matrix4& camera) {
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  A_Ratio ratio = {0, 0};

  const AEGP_LayerSuite15& layers = requireSuite(suites.LayerSuite15());
  PF_Err err = layers.AEGP_GetLayerParentComp(layer, &comp);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (comp == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  const AEGP_CompSuite21& comps = requireSuite(ACVGetCompSuite(suites));
  err = comps.AEGP_GetItemFromComp(comp, &item);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (item == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  const AEGP_ItemSuite14& items = requireSuite(suites.ItemSuite14());
  err = items.AEGP_GetItemPixelAspectRatio(item, &ratio);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (ratio.num <= 0 || ratio.den == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  const double s = static_cast<double>(ratio.den) / static_cast<double>(ratio.num);
  for (int col = 0; col < 4; ++col) {
    camera.mat[0][col] = camera.mat[0][col] * s;
  }
  return PF_Err_NONE;
}

}  // namespace

// Lets the suite cache's thrown 516 pass to the caller that owns the cache.
PF_Err projectToComp(PF_InData* in_data, AEGP_SuiteHandler& suites, AEGP_LayerH layer,
                     const A_Time& compTime, Point3& p) {
  if (in_data == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  A_Matrix4 camera = {};
  A_FpLong distance = 0.0;
  A_short planeWidth = 0;
  A_short planeHeight = 0;

  const AEGP_PFInterfaceSuite1& pf = requireSuite(suites.PFInterfaceSuite1());
  const PF_Err err = pf.AEGP_GetEffectCameraMatrix(in_data->effect_ref, &compTime, &camera,
                                                   &distance, &planeWidth, &planeHeight);
  if (err != PF_Err_NONE) {
    return err;
  }

  const PF_RationalScale& inAspect = in_data->pixel_aspect_ratio;
  if (!finiteMatrix(camera) || !std::isfinite(distance) || std::fabs(distance) <= kMinDistance ||
      planeWidth <= 0 || planeHeight <= 0 || inAspect.num <= 0 || inAspect.den == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  if (static_cast<A_u_long>(inAspect.num) == inAspect.den) {
    const PF_Err aspectErr = applyCompPixelAspect(suites, layer, camera);
    if (aspectErr != PF_Err_NONE) {
      return aspectErr;
    }
  }

  A_Matrix4 inverse = {};
  Point3 c;
  if (!invertMatrix(camera, inverse)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!transformPoint(inverse, p, c)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (std::fabs(c.z) <= kMinWeight) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // Product, then division, then the half plane size.
  const double halfWidth = static_cast<double>(planeWidth) * 0.5;
  const double halfHeight = static_cast<double>(planeHeight) * 0.5;
  p.x = (c.x * distance) / c.z + halfWidth;
  p.y = (c.y * distance) / c.z + halfHeight;
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}
