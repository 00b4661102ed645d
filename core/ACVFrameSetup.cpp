// Smart pre-render and legacy render: both fill one render record from the parameters, the
// layer size and the downsampling, with the eight animated points moved by the relative
// position offset when that option is on.
#include "ACVFrameSetup.h"

#include <cstring>
#include <memory>
#include <new>

#include "ACVCpuRenderer.h"
#include "ACVGpuEntry.h"
#include "ACVRelativePosition.h"

namespace {

// An opacity below this is not "fully opaque" (bit pattern 0x3F7FFF58).
constexpr float kOpaqueThreshold = 0.99999f;

// Layer size and downsampling from the in-data; the points of the record's settings.
void fillGeometryAndPoints(const PF_InData& in_data, ACVRenderInfo& info) {
  info.layerWidth = in_data.width > 1 ? in_data.width : 1;
  info.layerHeight = in_data.height > 1 ? in_data.height : 1;
  info.downsampleX = downsampleFactor(in_data.downsample_x);
  info.downsampleY = downsampleFactor(in_data.downsample_y);
  info.points = aecorv::computeAnimatedPoints(info.settings);
}

void addOffset(aecorv::PointArray& points, const aecorv::Vec2& offset) {
  for (aecorv::Vec2& point : points) {
    point.x = point.x + offset.x;
    point.y = point.y + offset.y;
  }
}

// Frees a record through the same function the host later calls.
struct RecordDeleter {
  void operator()(ACVRenderInfo* info) const noexcept { deletePreRenderData(info); }
};

// Pre-render's hold on the record until the host takes it: whatever ends pre-render before
// the hand-over (an error result, or an exception thrown by a host callback) frees it.
using RecordOwner = std::unique_ptr<ACVRenderInfo, RecordDeleter>;

// A record cleared to zero in every byte and then given its defaults. Allocated with the
// non-throwing global operator new; deletePreRenderData returns it.
ACVRenderInfo* allocateRecord() {
  void* storage = ::operator new(sizeof(ACVRenderInfo), std::nothrow);
  if (storage == nullptr) {
    return nullptr;
  }
  std::memset(storage, 0, sizeof(ACVRenderInfo));
  return new (storage) ACVRenderInfo;
}

// Everything of pre-render that may fail, in order. The record stays the caller's.
PF_Err prepareFrame(PF_InData* in_data, PF_PreRenderExtra& extra, ACVRenderInfo& info,
                    PF_CheckoutResult& result, PF_RenderRequest& request) {
  PF_Err err = checkoutSettings(in_data, info.settings);
  if (err != PF_Err_NONE) {
    return err;
  }
  fillGeometryAndPoints(*in_data, info);

  bool relative = false;
  err = checkoutCheckboxParam(in_data, kParamRelativePosition, &relative);
  if (err != PF_Err_NONE) {
    return err;
  }
  aecorv::Vec2 offset{0.0f, 0.0f};
  if (relative) {
    err = ACVResolveRelativeOffset(in_data, offset);
    if (err != PF_Err_NONE) {
      return err;
    }
    addOffset(info.points, offset);
  }

  // The offset joins the host's cache key: x then y, two floats in the machine's byte order.
  if (extra.cb->GuidMixInPtr == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  unsigned char mixIn[2 * sizeof(float)];
  std::memcpy(mixIn, &offset.x, sizeof(float));
  std::memcpy(mixIn + sizeof(float), &offset.y, sizeof(float));
  err = extra.cb->GuidMixInPtr(in_data->effect_ref, sizeof(mixIn), mixIn);
  if (err != PF_Err_NONE) {
    return err;
  }

  if (extra.cb->checkout_layer == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  request = extra.input->output_request;
  std::memset(&result, 0, sizeof(result));
  return extra.cb->checkout_layer(in_data->effect_ref, kParamInput, 0, &request,
                                  in_data->current_time, in_data->time_step, in_data->time_scale,
                                  &result);
}

}  // namespace

PF_LRect intersectRects(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect rect;
  rect.left = a.left > b.left ? a.left : b.left;
  rect.top = a.top > b.top ? a.top : b.top;
  rect.right = a.right < b.right ? a.right : b.right;
  rect.bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (rect.left >= rect.right || rect.top >= rect.bottom) {
    return PF_LRect{0, 0, 0, 0};
  }
  return rect;
}

bool settingsFullyOpaque(const aecorv::RenderSettings& settings) {
  for (const aecorv::ColorRGB& color : settings.colors) {
    if (color.a < kOpaqueThreshold) {
      return false;
    }
  }
  return true;
}

PF_Err smartPreRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_PreRenderExtra* extra) {
  if (in_data == nullptr || extra == nullptr || extra->input == nullptr ||
      extra->output == nullptr || extra->cb == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  RecordOwner info(allocateRecord());
  if (!info) {
    return PF_Err_OUT_OF_MEMORY;
  }

  PF_RenderRequest request;
  PF_CheckoutResult result;
  const PF_Err err = prepareFrame(in_data, *extra, *info, result, request);
  if (err != PF_Err_NONE) {
    return err;
  }

  // The hand-over: from here on the record is the host's; nothing below can fail.
  ACVRenderInfo* record = info.release();
  PF_PreRenderOutput& output = *extra->output;
  output.pre_render_data = record;
  output.delete_pre_render_data_func = deletePreRenderData;
  output.max_result_rect = result.max_result_rect;
  output.result_rect = intersectRects(request.rect, result.result_rect);
  output.solid = (result.solid != 0 && settingsFullyOpaque(record->settings)) ? 1 : 0;
  if (ACVGpuFrameworkSupported(extra->input->what_gpu)) {
    output.flags =
        static_cast<PF_RenderOutputFlags>(output.flags | PF_RenderOutputFlag_GPU_RENDER_POSSIBLE);
  }
  return PF_Err_NONE;
}

PF_Err legacyRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                    PF_LayerDef* output) {
  if (in_data == nullptr || params == nullptr || output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  ACVRenderInfo info;
  readSettingsFromParams(in_data, params, info.settings);
  fillGeometryAndPoints(*in_data, info);

  const PF_ParamDef* relative = params[kParamRelativePosition];
  if (relative != nullptr && relative->u.bd.value != 0) {
    aecorv::Vec2 offset{0.0f, 0.0f};
    const PF_Err err = ACVResolveRelativeOffset(in_data, offset);
    if (err != PF_Err_NONE) {
      return err;
    }
    addOffset(info.points, offset);
  }

  const PF_ParamDef* layer = params[kParamInput];
  const PF_EffectWorld* input = layer != nullptr ? &layer->u.ld : nullptr;
  return renderCpuWorld(in_data, out_data, output, input, info);
}
