// The "Relative Position" offset: where the effect layer's anchor point stands in the
// composition, measured from the composition point at half the layer's size and divided by
// the layer's size. Only text layers, shape layers and layers with collapsed
// transformations move their points; every other layer gets (0, 0).
#include "ACVRelativePosition.h"

#include <cmath>
#include <cstring>

#include "ACVErrors.h"
#include "ACVProjection.h"

namespace {

// Halfway between the largest float and 2^128: this and anything beyond round to infinity
// (the tie goes to the even neighbour, which is infinity).
constexpr double kFloatOverflow = 0x1.ffffffp127;

// The suite cache throws for a suite it cannot acquire; a null here would be the same case.
template <typename Suite>
const Suite& requireSuite(const Suite* suite) {
  if (suite == nullptr) {
    throw static_cast<A_Err>(PF_Err_BAD_CALLBACK_PARAM);
  }
  return *suite;
}

// The anchor point of `layer` at `compTime`, expressions applied.
PF_Err readLayerAnchor(const AEGP_StreamSuite6& streams, AEGP_LayerH layer, const A_Time& compTime,
                       Point3& anchor) {
  AEGP_StreamVal2 value;
  std::memset(&value, 0, sizeof value);
  AEGP_StreamType streamType = AEGP_StreamType_NO_DATA;

  const PF_Err err =
      streams.AEGP_GetLayerStreamValue(layer, AEGP_LayerStream_ANCHORPOINT, AEGP_LTimeMode_CompTime,
                                       &compTime, false, &value, &streamType);
  if (err != PF_Err_NONE) {
    return err;
  }

  Point3 read;
  switch (streamType) {
    case AEGP_StreamType_ThreeD_SPATIAL:
    case AEGP_StreamType_ThreeD:
      read = Point3{value.three_d.x, value.three_d.y, value.three_d.z};
      break;
    case AEGP_StreamType_TwoD_SPATIAL:
    case AEGP_StreamType_TwoD:
      read = Point3{value.two_d.x, value.two_d.y, 0.0};
      break;
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (!std::isfinite(read.x) || !std::isfinite(read.y) || !std::isfinite(read.z)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  anchor = read;
  return PF_Err_NONE;
}

// The double rounded once to float; false when that float would be infinite or NaN.
bool toFiniteFloat(double v, float& out) {
  if (!(std::fabs(v) < kFloatOverflow)) {  // also NaN
    return false;
  }
  out = static_cast<float>(v);
  return true;
}

bool qualifies(AEGP_ObjectType type, AEGP_LayerFlags flags) {
  return type == AEGP_ObjectType_TEXT || type == AEGP_ObjectType_VECTOR ||
         (flags & AEGP_LayerFlag_COLLAPSE) != 0;
}

// Everything after the entry checks; the suites live in the caller's cache.
PF_Err resolveOffset(PF_InData* in_data, AEGP_SuiteHandler& suites, aecorv::Vec2& offset) {
  const AEGP_PFInterfaceSuite1& pf = requireSuite(suites.PFInterfaceSuite1());
  const AEGP_LayerSuite15& layers = requireSuite(suites.LayerSuite15());

  AEGP_LayerH layer = nullptr;
  PF_Err err = pf.AEGP_GetEffectLayer(in_data->effect_ref, &layer);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (layer == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  AEGP_LayerFlags flags = 0;
  err = layers.AEGP_GetLayerFlags(layer, &flags);
  if (err != PF_Err_NONE) {
    return err;
  }
  AEGP_ObjectType type = AEGP_ObjectType_NONE;
  err = layers.AEGP_GetLayerObjectType(layer, &type);
  if (err != PF_Err_NONE) {
    return err;
  }

  if (!qualifies(type, flags)) {
    offset = aecorv::Vec2{0.0f, 0.0f};
    return PF_Err_NONE;
  }

  A_Time compTime = {0, 0};
  err = pf.AEGP_ConvertEffectToCompTime(in_data->effect_ref, in_data->current_time,
                                        in_data->time_scale, &compTime);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (compTime.scale == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  const AEGP_StreamSuite6& streams = requireSuite(suites.StreamSuite6());
  Point3 anchor;
  err = readLayerAnchor(streams, layer, compTime, anchor);
  if (err != PF_Err_NONE) {
    return err;
  }

  A_Matrix4 layerToWorld = {};
  err = layers.AEGP_GetLayerToWorldXform(layer, &compTime, &layerToWorld);
  if (err != PF_Err_NONE) {
    return err;
  }
  if (!finiteMatrix(layerToWorld)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  Point3 world;
  if (!transformPoint(layerToWorld, anchor, world)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  if ((flags & AEGP_LayerFlag_LAYER_IS_3D) != 0) {
    err = projectToComp(in_data, suites, layer, compTime, world);
    if (err != PF_Err_NONE) {
      return err;
    }
  }

  const double dx = world.x / static_cast<double>(in_data->width) - 0.5;
  const double dy = world.y / static_cast<double>(in_data->height) - 0.5;
  float fx = 0.0f;
  float fy = 0.0f;
  if (!toFiniteFloat(dx, fx) || !toFiniteFloat(dy, fy)) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  offset = aecorv::Vec2{fx, fy};
  return PF_Err_NONE;
}

}  // namespace

PF_Err ACVResolveRelativeOffset(PF_InData* in_data, aecorv::Vec2& offset) {
  if (in_data == nullptr || in_data->effect_ref == nullptr || in_data->pica_basicP == nullptr ||
      in_data->width <= 0 || in_data->height <= 0 || in_data->time_scale == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }

  // The cache releases every suite it acquired as this block is left, by return or throw.
  // A thrown 0 becomes 512: it must not read as success with no offset written.
  return ACVCatchErrors([&] {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    return resolveOffset(in_data, suites, offset);
  });
}
