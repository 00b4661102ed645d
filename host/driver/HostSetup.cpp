#include "HostSetup.h"

#include <stdexcept>

#include "DriverOptions.h"
#include "ParamValues.h"
#include "Scene.h"
#include "UserText.h"
#include "corvane/host/Host.h"

namespace corvane::driver {
namespace {

A_Matrix4 toHost(const Matrix4& m) {
  A_Matrix4 out{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      out.mat[r][c] = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }
  }
  return out;
}

}  // namespace

void applySceneLayer(host::Host& host, const Scene& scene) {
  host::LayerData& layer = host.layer();
  if (scene.objectType) {
    layer.objectType = *scene.objectType;
  }
  layer.flags = (scene.collapse ? AEGP_LayerFlag_COLLAPSE : 0) |
                (scene.threeD ? AEGP_LayerFlag_LAYER_IS_3D : 0);
  if (scene.anchor) {
    layer.anchorType =
        scene.anchorIs3D ? AEGP_StreamType_ThreeD_SPATIAL : AEGP_StreamType_TwoD_SPATIAL;
    layer.anchor = AEGP_ThreeDVal{(*scene.anchor)[0], (*scene.anchor)[1], (*scene.anchor)[2]};
  }
  if (scene.layerToWorld) {
    layer.layerToWorld = toHost(*scene.layerToWorld);
  }
  if (scene.camera) {
    layer.camera = toHost(scene.camera->matrix);
    layer.cameraDistance = scene.camera->distance;
    layer.planeWidth = static_cast<A_short>(scene.camera->planeWidth);
    layer.planeHeight = static_cast<A_short>(scene.camera->planeHeight);
  }
  if (scene.compPixelAspect) {
    layer.itemPixelAspect = A_Ratio{scene.compPixelAspect->num, scene.compPixelAspect->den};
  }
  if (scene.layerPixelAspect) {
    host.setPixelAspectRatio(
        PF_RationalScale{scene.layerPixelAspect->num, scene.layerPixelAspect->den});
  }
}

void applyParamValues(host::Host& host, const Scene& scene, const std::string& scenePath,
                      const std::vector<std::string>& sets) {
  for (const SceneParam& param : scene.params) {
    try {
      setParamFromScene(host, param);
    } catch (const std::invalid_argument& e) {
      throw SceneError(scenePath + ": " + param.where + ": " + e.what());
    }
  }
  for (const std::string& set : sets) {
    std::string name;
    std::string value;
    if (!splitAssignment(set, name, value)) {
      throw std::invalid_argument("--set " + quotedText(set, '"') + ": expected Name=value");
    }
    try {
      setParamByName(host, name, value);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("--set: ") + e.what());
    }
  }
}

}  // namespace corvane::driver
