// The callbacks of the in-data record (parameters, abort, sprintf) and of the pre-render and
// smart-render extras. Each logs its call by the host SDK name and obeys failure rules.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "HostState.h"

namespace corvane::host::detail {

namespace {

// Capacity that ansiSprintf passes to vsnprintf, so every buffer the effect hands to the sprintf
// callback must hold at least 256 bytes.
constexpr std::size_t kSprintfBuffer = 256;

// 1 when the record the effect handed over is all zero bytes (or absent), else 0.
template <typename Record>
std::int64_t zeroed(const Record* record) {
  // A null record counts as zeroed, so the logged flag is 1 both for an absent record and for one
  // the effect cleared.
  if (record == nullptr) {
    return 1;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  // The check walks the raw bytes, padding included, so a record whose members are zero but whose
  // padding is not still logs 0.
  for (std::size_t i = 0; i < sizeof(Record); ++i) {
    if (bytes[i] != 0) {
      return 0;
    }
  }
  return 1;
}

// The logged arguments read the type and id before the work runs, with -1 and 0 for a null
// definition; the null check runs only when no failure rule fired, so an injected error wins over
// PF_Err_BAD_CALLBACK_PARAM.
PF_Err addParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  return logged(stateOf(effect_ref), "add_param",
                {index, def != nullptr ? def->param_type : -1, def != nullptr ? def->uu.id : 0},
                [&](HostState& s) -> PF_Err {
                  if (def == nullptr) {
                    return PF_Err_BAD_CALLBACK_PARAM;
                  }
                  std::lock_guard<std::mutex> lock(s.mutex);
                  s.params.add(*def);
                  // The count includes the host's input layer at index 0, so the first add after
                  // paramsSetup sets num_params to 2.
                  s.in.num_params = s.params.count();
                  return PF_Err_NONE;
                });
}

// Fills the effect's record with the definition and its current value; the record's address is
// then remembered so checkin_param can match it.
PF_Err checkoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_ParamDef* param) {
  return logged(stateOf(effect_ref), "checkout_param",
                {index, what_time, time_step, time_scale, zeroed(param)},
                [&](HostState& s) -> PF_Err {
                  std::lock_guard<std::mutex> lock(s.mutex);
                  if (param == nullptr || !s.params.has(index)) {
                    return PF_Err_BAD_CALLBACK_PARAM;
                  }
                  *param = s.params.current(index);
                  // Index 0 is the input layer: its layer def comes from the running command's
                  // pixels, else the host's defaults, else a zeroed layer when neither is set.
                  if (index == 0) {
                    const CommandContext* command = activeCommand(*s.self);
                    const PF_EffectWorld* input =
                        command != nullptr ? command->io.layerPixels : s.defaults.layerPixels;
                    param->u.ld = input != nullptr ? *input : PF_LayerDef{};
                  }
                  // Two check-outs into the same record leave two entries, and each check-in
                  // removes the oldest.
                  s.params.noteCheckout(param, index);
                  return PF_Err_NONE;
                });
}

PF_Err checkinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  HostState* s = stateOf(effect_ref);
  if (s == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  int index = -1;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    index = s->params.noteCheckin(param);
  }
  std::uint64_t seq = 0;
  const CallOutcome o = s->log.begin(seq, "checkin_param", {index});
  const PF_Err err = o.injected ? o.err : PF_Err_NONE;
  s->log.finish(seq, err);
  return err;
}

PF_Err abortCallback(PF_ProgPtr effect_ref) {
  HostState* s = stateOf(effect_ref);
  if (s == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome o = s->log.begin(seq, "abort");
  return o.injected ? o.err : PF_Err_NONE;
}

// GCC and Clang check the format strings of the host's sprintf callback.
#if defined(__GNUC__)
#define ACV_PRINTF_FORMAT __attribute__((format(printf, 2, 3)))
#else
#define ACV_PRINTF_FORMAT
#endif

// Bounded like the host's: at most 255 characters and a terminating zero.
ACV_PRINTF_FORMAT A_long ansiSprintf(A_char* buffer, const A_char* format, ...) {
  // No effect reference reaches this callback, so the host is the one bound to the calling thread;
  // with none, the text is still formatted but nothing is logged.
  Host* host = Host::current();
  std::uint64_t seq = 0;
  CallOutcome o;
  if (host != nullptr) {
    o = host->calls().begin(seq, "sprintf");
  }
  // An injected failure returns its error code as the result and leaves the buffer as it was.
  if (o.injected) {
    return o.err;
  }
  if (buffer == nullptr || format == nullptr) {
    if (host != nullptr) {
      host->calls().finish(seq, PF_Err_BAD_CALLBACK_PARAM);
    }
    return 0;
  }
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kSprintfBuffer, format, args);
  va_end(args);
  if (host != nullptr) {
    host->calls().finish(seq, PF_Err_NONE, buffer);
  }
  // A negative count is vsnprintf's encoding error; the buffer is then emptied and 0 returned.
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf returns the length the whole text needed, so the result is capped at what was
  // written: a 300-character text returns 255.
  return static_cast<std::size_t>(n) < kSprintfBuffer ? n : static_cast<A_long>(kSprintfBuffer - 1);
}

// ---- pre-render ---------------------------------------------------------------------------

PF_Err checkoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                     const PF_RenderRequest* req, A_long what_time, A_long time_step,
                     A_u_long time_scale, PF_CheckoutResult* result) {
  const PF_LRect r = req != nullptr ? req->rect : PF_LRect{};
  // The whole request, byte for byte, so that every member can be compared.
  std::vector<std::uint8_t> requestBytes;
  if (req != nullptr) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(req);
    requestBytes.assign(p, p + sizeof(PF_RenderRequest));
  }
  return logged(
      stateOf(effect_ref), "checkout_layer",
      {index, checkout_id, what_time, time_step, time_scale, r.left, r.top, r.right, r.bottom,
       zeroed(result)},
      [&](HostState& s) -> PF_Err {
        // The configured answer is read from the running command, which smartPreRender sets from
        // its input argument, and its error is returned before any argument check, even for a null
        // request or result.
        const LayerCheckoutAnswer answer = currentIO(*s.self).layerCheckout;
        if (answer.error != PF_Err_NONE) {
          return answer.error;
        }
        if (req == nullptr || result == nullptr || index != 0) {
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        // Without configured rects the checkout grants exactly the requested rect, and the maximum
        // rect falls back to whatever the result rect became.
        result->result_rect = answer.resultRect ? *answer.resultRect : r;
        result->max_result_rect =
            answer.maxResultRect ? *answer.maxResultRect : result->result_rect;
        result->par = answer.par;
        result->solid = answer.solid;
        result->ref_width = s.in.width;
        result->ref_height = s.in.height;
        return PF_Err_NONE;
      },
      std::move(requestBytes));
}

PF_Err guidMixIn(PF_ProgPtr effect_ref, A_u_long buf_size, const void* buf) {
  std::vector<std::uint8_t> bytes;
  // The bytes are copied before logging so the log and lastMixIn both keep them; a null buffer
  // with size 0 is accepted and stores an empty mix-in.
  if (buf != nullptr) {
    const auto* p = static_cast<const std::uint8_t*>(buf);
    bytes.assign(p, p + buf_size);
  }
  return logged(
      stateOf(effect_ref), "GuidMixInPtr", {buf_size},
      [&](HostState& s) -> PF_Err {
        if (buf == nullptr && buf_size != 0) {
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        std::lock_guard<std::mutex> lock(s.mutex);
        s.lastMixIn = bytes;
        return PF_Err_NONE;
      },
      bytes);
}

// ---- smart render ---------------------------------------------------------------------------

PF_Err checkoutLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels) {
  HostState* s = stateOf(effect_ref);
  if (s == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome o = s->log.begin(seq, "checkout_layer_pixels", {checkout_id});
  // An injected outcome keeps its error and leaves *pixels unwritten; otherwise a null out-pointer
  // is rejected and the world comes from the running command, else the host's default.
  PF_Err err = o.err;
  if (!o.injected && pixels == nullptr) {
    err = PF_Err_BAD_CALLBACK_PARAM;
  } else if (!o.injected) {
    *pixels = currentIO(*s->self).layerPixels;
  }
  // Each call ending in PF_Err_NONE counts one check-out of the id, which checkinLayerPixels later
  // decrements.
  if (err == PF_Err_NONE) {
    std::lock_guard<std::mutex> lock(s->mutex);
    ++s->pixelCheckouts[checkout_id];
  }
  s->log.finish(seq, err);
  return err;
}

PF_Err checkinLayerPixels(PF_ProgPtr effect_ref, A_long checkout_id) {
  HostState* s = stateOf(effect_ref);
  if (s == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  std::uint64_t seq = 0;
  const CallOutcome o = s->log.begin(seq, "checkin_layer_pixels", {checkout_id});
  {
    // The check-in happened whatever the host answers.
    std::lock_guard<std::mutex> lock(s->mutex);
    // operator[] creates a zero count for an unknown id, so a check-in without a prior check-out
    // is counted as unmatched instead of driving the count below zero.
    int& outstanding = s->pixelCheckouts[checkout_id];
    if (outstanding > 0) {
      --outstanding;
    } else {
      ++s->unmatchedPixelCheckins;
    }
  }
  const PF_Err err = o.injected ? o.err : PF_Err_NONE;
  s->log.finish(seq, err);
  return err;
}

// The world handed out is the running command's output, which smartRender sets from its output
// argument.
PF_Err checkoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  return logged(stateOf(effect_ref), "checkout_output", {}, [&](HostState& s) -> PF_Err {
    if (output == nullptr) {
      return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = currentIO(*s.self).output;
    return PF_Err_NONE;
  });
}

}  // namespace

PF_InteractCallbacks interactCallbacks() {
  PF_InteractCallbacks cb{};
  cb.checkout_param = checkoutParam;
  cb.checkin_param = checkinParam;
  cb.add_param = addParam;
  cb.abort = abortCallback;
  return cb;
}

PF_UtilCallbacks utilCallbacks() {
  PF_UtilCallbacks utils{};
  utils.ansi.sprintf = ansiSprintf;
  return utils;
}

PF_PreRenderCallbacks preRenderCallbackTable(bool withMixIn) {
  PF_PreRenderCallbacks cb{};
  cb.checkout_layer = checkoutLayer;
  // With withMixIn false the entry stays null, so the effect sees a host without the mix-in
  // callback.
  cb.GuidMixInPtr = withMixIn ? guidMixIn : nullptr;
  return cb;
}

PF_SmartRenderCallbacks smartRenderCallbackTable() {
  PF_SmartRenderCallbacks cb{};
  cb.checkout_layer_pixels = checkoutLayerPixels;
  cb.checkin_layer_pixels = checkinLayerPixels;
  cb.checkout_output = checkoutOutput;
  return cb;
}

}  // namespace corvane::host::detail
