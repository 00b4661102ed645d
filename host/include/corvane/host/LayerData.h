// What the simulated host knows about the layer that carries the effect, its composition
// and the composition's camera: the answers of the AEGP PF Interface, Layer, Stream, Comp
// and Item suites. The defaults describe a plain 2-D footage layer in a square-pixel
// composition of the layer's size: type AV, no flags, identity layer-to-world matrix, anchor
// at the layer centre, and the composition's default camera: at the composition centre,
// 1000 pixels (its zoom, the distance to the image plane) in front of the layer's plane and
// looking at it, with an image plane of the layer's size.
#pragma once

#include <optional>

#include "aesdk/aesdk.h"

namespace corvane::host {

constexpr A_Matrix4 identityMatrix() {
  return A_Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
}

// The composition's default camera as a camera-to-world matrix (its inverse carries world
// points into camera space): unrotated, at (width / 2, height / 2, -distance), so that it looks
// along +z at the centre of the plane z = 0 from `distance` pixels away.
constexpr A_Matrix4 defaultCameraMatrix(double width, double height, double distance) {
  return A_Matrix4{
      {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {width / 2.0, height / 2.0, -distance, 1}}};
}

struct LayerData {
  // AEGP_GetEffectLayer: false answers a null layer handle.
  bool hasLayer = true;
  // AEGP_GetLayerFlags, AEGP_GetLayerObjectType.
  AEGP_LayerFlags flags = 0;
  AEGP_ObjectType objectType = AEGP_ObjectType_AV;

  // AEGP_ConvertEffectToCompTime: unset answers the effect time unchanged (same value and
  // scale); set answers this value (scale 0 allowed).
  std::optional<A_Time> compTime;

  // AEGP_GetLayerStreamValue for the anchor point: the stream type and the value. Unset
  // anchor = the layer centre (in-data width / 2, height / 2, 0) at the time of the call.
  // 2-D types fill two_d, 3-D types three_d; other types fill three_d as well.
  AEGP_StreamType anchorType = AEGP_StreamType_TwoD_SPATIAL;
  std::optional<AEGP_ThreeDVal> anchor;

  // AEGP_GetLayerToWorldXform.
  A_Matrix4 layerToWorld = identityMatrix();

  // AEGP_GetEffectCameraMatrix. Unset camera = the default camera (defaultCameraMatrix of
  // the in-data width and height and cameraDistance at the time of the call); unset plane
  // sizes = the in-data width and height.
  std::optional<A_Matrix4> camera;
  A_FpLong cameraDistance = 1000.0;
  std::optional<A_short> planeWidth;
  std::optional<A_short> planeHeight;

  // AEGP_GetLayerParentComp (false: null comp), AEGP_GetItemFromComp (false: null item),
  // AEGP_GetItemPixelAspectRatio.
  bool hasComp = true;
  bool hasItem = true;
  A_Ratio itemPixelAspect = {1, 1};
};

}  // namespace corvane::host
