// What the simulated host knows about the layer that carries the effect, its composition
// and the composition's camera: the answers of the AEGP PF Interface, Layer, Stream, Comp
// and Item suites. The defaults describe a plain 2-D footage layer in a square-pixel
// composition: type AV, no flags, identity matrices, anchor at the layer centre, camera at
// distance 1000 with an image plane of the layer's size.
#pragma once

#include <optional>

#include "aesdk/aesdk.h"

namespace corvane::host {

constexpr A_Matrix4 identityMatrix() {
  return A_Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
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

  // AEGP_GetEffectCameraMatrix. Unset plane sizes = the in-data width and height.
  A_Matrix4 camera = identityMatrix();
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
