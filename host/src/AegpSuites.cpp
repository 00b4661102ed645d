// The AEGP suites that tell the effect where its layer stands: PF Interface (layer, time,
// camera), Layer, Stream, Comp and Item. Answers come from the host's LayerData.
#include <algorithm>
#include <cstring>
#include <limits>

#include "HostState.h"

namespace corvane::host::detail {

namespace {

// Layer, comp and item functions carry only a handle: they serve the current host.
HostState* currentState() {
  // Null when no host is live or bound.
  Host* host = Host::current();
  return host != nullptr ? &host->state() : nullptr;
}

LayerData layerOf(HostState& s) {
  // Returns a copy taken under the state mutex, so each answer reads one consistent layer snapshot
  // without holding the lock while filling outputs.
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.layer;
}

// Saturates rather than wraps, e.g. 40000 becomes 32767 and -40000 becomes -32768.
A_short toShort(A_long v) {
  return static_cast<A_short>(std::clamp<A_long>(v, std::numeric_limits<A_short>::min(),
                                                 std::numeric_limits<A_short>::max()));
}

// A logged call on the current host that writes `value(state)` to `out` for the host's own
// handle (`own`); another handle or a null `out` is a bad parameter.
template <typename Handle, typename T, typename Value>
A_Err answerFor(const char* name, Handle handle, Handle (Host::*own)() const, T* out, Value value) {
  // `own` is a member pointer such as &Host::layerHandle, so one helper serves layer, comp and
  // item handles; no arguments are logged.
  return logged(currentState(), name, {}, [&](HostState& s) -> A_Err {
    // Handles are addresses of objects inside one host's state, so a handle from another host
    // never matches the current host's.
    if (handle != (s.self->*own)() || out == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *out = value(s);
    return PF_Err_NONE;
  });
}

// ---- PF Interface Suite ---------------------------------------------------------------------

A_Err getEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  // Resolves the host from effect_ref rather than the current host; a layer with hasLayer false
  // gives a null handle with success.
  return logged(stateOf(effect_ref), "AEGP_GetEffectLayer", {}, [&](HostState& s) -> A_Err {
    if (layer == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *layer = layerOf(s).hasLayer ? s.self->layerHandle() : nullptr;
    return PF_Err_NONE;
  });
}

A_Err convertEffectToCompTime(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale,
                              A_Time* comp_time) {
  return logged(stateOf(effect_ref), "AEGP_ConvertEffectToCompTime", {what_time, time_scale},
                [&](HostState& s) -> A_Err {
                  // With no comp time set the effect time passes through unchanged, e.g. 15 at
                  // scale 30 gives {15, 30}.
                  if (comp_time == nullptr) {
                    return PF_Err_BAD_CALLBACK_PARAM;
                  }
                  const LayerData layer = layerOf(s);
                  *comp_time = layer.compTime ? *layer.compTime : A_Time{what_time, time_scale};
                  return PF_Err_NONE;
                });
}

A_Err getEffectCameraMatrix(PF_ProgPtr effect_ref, const A_Time* comp_time,
                            A_Matrix4* camera_matrix, A_FpLong* dist_to_image_plane,
                            A_short* image_plane_width, A_short* image_plane_height) {
  // Copied before the lambda only so the log has values; a null comp_time logs {0, 0} and then
  // fails the check below.
  const A_Time t = comp_time != nullptr ? *comp_time : A_Time{0, 0};
  return logged(
      stateOf(effect_ref), "AEGP_GetEffectCameraMatrix", {t.value, t.scale},
      [&](HostState& s) -> A_Err {
        // All five outputs are required; one null fails the whole call without writing any.
        if (comp_time == nullptr || camera_matrix == nullptr || dist_to_image_plane == nullptr ||
            image_plane_width == nullptr || image_plane_height == nullptr) {
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        // Unset layer fields fall back to the layer size: the default camera matrix is built from
        // width, height and cameraDistance, and the plane size is width and height clamped by
        // toShort.
        const LayerData layer = layerOf(s);
        *camera_matrix = layer.camera
                             ? *layer.camera
                             : defaultCameraMatrix(s.in.width, s.in.height, layer.cameraDistance);
        *dist_to_image_plane = layer.cameraDistance;
        *image_plane_width = layer.planeWidth ? *layer.planeWidth : toShort(s.in.width);
        *image_plane_height = layer.planeHeight ? *layer.planeHeight : toShort(s.in.height);
        return PF_Err_NONE;
      });
}

// ---- Layer Suite ----------------------------------------------------------------------------

bool isLayer(const HostState& s, AEGP_LayerH layer) { return layer == s.self->layerHandle(); }

A_Err getLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
  return answerFor("AEGP_GetLayerParentComp", layer, &Host::layerHandle, comp, [](HostState& s) {
    return layerOf(s).hasComp ? s.self->compHandle() : nullptr;
  });
}

A_Err getLayerFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
  return answerFor("AEGP_GetLayerFlags", layer, &Host::layerHandle, flags,
                   [](HostState& s) { return layerOf(s).flags; });
}

A_Err getLayerObjectType(AEGP_LayerH layer, AEGP_ObjectType* type) {
  return answerFor("AEGP_GetLayerObjectType", layer, &Host::layerHandle, type,
                   [](HostState& s) { return layerOf(s).objectType; });
}

A_Err getLayerToWorldXform(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* transform) {
  const A_Time t = comp_time != nullptr ? *comp_time : A_Time{0, 0};
  return logged(currentState(), "AEGP_GetLayerToWorldXform", {t.value, t.scale},
                [&](HostState& s) -> A_Err {
                  // Unlike answerFor this takes a time argument, so it checks the handle itself
                  // against the current host's layer.
                  if (!isLayer(s, layer) || comp_time == nullptr || transform == nullptr) {
                    return PF_Err_BAD_CALLBACK_PARAM;
                  }
                  *transform = layerOf(s).layerToWorld;
                  return PF_Err_NONE;
                });
}

// ---- Stream Suite ---------------------------------------------------------------------------

A_Err getLayerStreamValue(AEGP_LayerH layer, AEGP_LayerStream which_stream,
                          AEGP_LTimeMode time_mode, const A_Time* time, A_Boolean pre_expression,
                          AEGP_StreamVal2* value, AEGP_StreamType* stream_type) {
  // Copied only for logging, as in getEffectCameraMatrix.
  const A_Time t = time != nullptr ? *time : A_Time{0, 0};
  return logged(
      currentState(), "AEGP_GetLayerStreamValue",
      {which_stream, time_mode, t.value, t.scale, pre_expression}, [&](HostState& s) -> A_Err {
        // Only the anchor point stream is answered; every other stream is a bad parameter.
        if (!isLayer(s, layer) || which_stream != AEGP_LayerStream_ANCHORPOINT || time == nullptr ||
            value == nullptr || stream_type == nullptr) {
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        const LayerData data = layerOf(s);
        const AEGP_ThreeDVal anchor =
            data.anchor ? *data.anchor : AEGP_ThreeDVal{s.in.width / 2.0, s.in.height / 2.0, 0.0};
        // The whole value is zeroed first so members not written below read as zero.
        std::memset(value, 0, sizeof(*value));
        // Both two-D stream types fill two_d from x and y, dropping z; any other type gets the
        // full three_d value.
        if (data.anchorType == AEGP_StreamType_TwoD ||
            data.anchorType == AEGP_StreamType_TwoD_SPATIAL) {
          value->two_d = AEGP_TwoDVal{anchor.x, anchor.y};
        } else {
          value->three_d = anchor;
        }
        *stream_type = data.anchorType;
        return PF_Err_NONE;
      });
}

// ---- Comp and Item Suites -------------------------------------------------------------------

A_Err getItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
  // Items hang off comps as comps hang off layers, so only this host's comp handle is accepted.
  return answerFor("AEGP_GetItemFromComp", comp, &Host::compHandle, item, [](HostState& s) {
    return layerOf(s).hasItem ? s.self->itemHandle() : nullptr;
  });
}

A_Err getItemPixelAspectRatio(AEGP_ItemH item, A_Ratio* pixel_aspect_ratio) {
  return answerFor("AEGP_GetItemPixelAspectRatio", item, &Host::itemHandle, pixel_aspect_ratio,
                   [](HostState& s) { return layerOf(s).itemPixelAspect; });
}

// Members are assigned by name; every function not listed stays null from the value-initialised
// suite.
AEGP_PFInterfaceSuite1 makeInterfaceSuite() {
  AEGP_PFInterfaceSuite1 suite{};
  suite.AEGP_GetEffectLayer = getEffectLayer;
  suite.AEGP_ConvertEffectToCompTime = convertEffectToCompTime;
  suite.AEGP_GetEffectCameraMatrix = getEffectCameraMatrix;
  return suite;
}

AEGP_LayerSuite15 makeLayerSuite() {
  AEGP_LayerSuite15 suite{};
  suite.AEGP_GetLayerParentComp = getLayerParentComp;
  suite.AEGP_GetLayerFlags = getLayerFlags;
  suite.AEGP_GetLayerObjectType = getLayerObjectType;
  suite.AEGP_GetLayerToWorldXform = getLayerToWorldXform;
  return suite;
}

AEGP_StreamSuite6 makeStreamSuite() {
  AEGP_StreamSuite6 suite{};
  suite.AEGP_GetLayerStreamValue = getLayerStreamValue;
  return suite;
}

const AEGP_PFInterfaceSuite1 kInterfaceSuite = makeInterfaceSuite();
const AEGP_LayerSuite15 kLayerSuite = makeLayerSuite();
const AEGP_StreamSuite6 kStreamSuite = makeStreamSuite();
// Positional initialisation fills only the first function pointer of each struct; any others are
// zero.
const AEGP_CompSuite21 kCompSuite = {getItemFromComp};
const AEGP_ItemSuite14 kItemSuite = {getItemPixelAspectRatio};

}  // namespace

// Returns null for any name and version pair not listed here, including other versions of these
// suites.
const void* aegpSuite(const std::string& name, int32_t version) {
  if (name == kAEGPPFInterfaceSuite && version == kAEGPPFInterfaceSuiteVersion1) {
    return &kInterfaceSuite;
  }
  if (name == kAEGPLayerSuite && version == kAEGPLayerSuiteVersion15) {
    return &kLayerSuite;
  }
  if (name == kAEGPStreamSuite && version == kAEGPStreamSuiteVersion11) {
    return &kStreamSuite;
  }
  if (name == kAEGPCompSuite && version == kAEGPCompSuiteVersion21) {
    return &kCompSuite;
  }
  if (name == kAEGPItemSuite && version == kAEGPItemSuiteVersion14) {
    return &kItemSuite;
  }
  return nullptr;
}

}  // namespace corvane::host::detail
