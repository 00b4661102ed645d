// The commands the host sends to the loaded effect, in the host's order and with the
// host's records.
#include <stdexcept>
#include <utility>

#include "HostState.h"

namespace corvane::host {

using detail::CommandContext;
using detail::CommandScope;
using detail::HostState;

// ---- pre-render data ------------------------------------------------------------------------

PreRenderData::PreRenderData(Host* host, void* data, PF_DeletePreRenderDataFunc deleter)
    : host_(host), data_(data), deleter_(deleter) {}

// Moving hands over the data and its deleter and leaves the source empty, so the source deletes
// nothing afterwards.
PreRenderData::PreRenderData(PreRenderData&& other) noexcept
    : host_(std::exchange(other.host_, nullptr)),
      data_(std::exchange(other.data_, nullptr)),
      deleter_(std::exchange(other.deleter_, nullptr)) {}

PreRenderData& PreRenderData::operator=(PreRenderData&& other) noexcept {
  // Without the self-move check, reset would delete the data before it could be taken back.
  if (this != &other) {
    reset();
    host_ = std::exchange(other.host_, nullptr);
    data_ = std::exchange(other.data_, nullptr);
    deleter_ = std::exchange(other.deleter_, nullptr);
  }
  return *this;
}

void PreRenderData::reset() {
  // Nothing is deleted without a deleter; each deletion is counted in the host's preRenderDeletes.
  if (data_ != nullptr && deleter_ != nullptr) {
    deleter_(data_);
    if (host_ != nullptr) {
      ++host_->state().preRenderDeletes;
    }
  }
  host_ = nullptr;
  data_ = nullptr;
  deleter_ = nullptr;
}

// ---- helpers --------------------------------------------------------------------------------

namespace {

const Plugin& requirePlugin(const HostState& s) {
  // Every command goes through this, so a command sent before a plug-in is loaded throws
  // std::logic_error instead of calling through null.
  if (s.plugin == nullptr) {
    throw std::logic_error("the host has no plug-in loaded");
  }
  return *s.plugin;
}

A_long scaled(A_long size, PF_RationalScale ds) {
  // A zero denominator or a non-positive numerator leaves the size as it is.
  if (ds.den == 0 || ds.num <= 0) {
    return size;
  }
  // The product is formed in long long and rounded up: width 101 at a scale of 1/2 gives (101 + 2
  // - 1) / 2 = 51.
  const long long n = static_cast<long long>(size) * ds.num;
  return static_cast<A_long>((n + static_cast<long long>(ds.den) - 1) /
                             static_cast<long long>(ds.den));
}

PF_LRect worldRect(const PF_EffectWorld& w) {
  // Right and bottom are origin plus size: a 100-pixel-wide world at origin 10 spans 10 to 110.
  return PF_LRect{w.origin_x, w.origin_y, w.origin_x + w.width, w.origin_y + w.height};
}

PF_RenderRequest requestFor(const PF_LRect& rect) {
  PF_RenderRequest req{};
  req.rect = rect;
  req.channel_mask = 0xF;
  return req;
}

A_short bitDepthOf(const PF_EffectWorld* world) {
  PF_PixelFormat format = 0;
  // An untagged world counts as 8 bits, as does any format not listed below.
  if (!taggedFormat(world, &format)) {
    return 8;
  }
  switch (format) {
    case PF_PixelFormat_ARGB64:
      return 16;
    case PF_PixelFormat_ARGB128:
    case PF_PixelFormat_GPU_BGRA128:
      return 32;
    default:
      return 8;
  }
}

PF_InData inDataFor(const HostState& s, const std::optional<A_long>& time) {
  // Each command gets a copy of the host's in-data, with current_time replaced only when a time is
  // given.
  PF_InData in = s.in;
  if (time) {
    in.current_time = *time;
  }
  return in;
}

}  // namespace

// ---- commands -------------------------------------------------------------------------------

PF_Err Host::call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra) {
  const Plugin& plugin = requirePlugin(*state_);
  CommandContext context;
  context.host = this;
  context.io = detail::currentIO(*this);
  // The scope binds this host and the context to the thread until call returns, so the plug-in's
  // callbacks answer from context.io.
  CommandScope scope(context);
  return plugin.call(cmd, in_data, out_data, params, output, extra);
}

CommandResult Host::about() {
  PF_InData in = inDataFor(*state_, std::nullopt);
  CommandResult r;
  r.err = call(PF_Cmd_ABOUT, &in, &r.out, nullptr, nullptr, nullptr);
  return r;
}

CommandResult Host::globalSetup() {
  PF_InData in = inDataFor(*state_, std::nullopt);
  CommandResult r;
  r.err = call(PF_Cmd_GLOBAL_SETUP, &in, &r.out, nullptr, nullptr, nullptr);
  return r;
}

CommandResult Host::paramsSetup() {
  requirePlugin(*state_);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Clearing the store first keeps a repeated setup from stacking parameters; num_params
    // restarts at 1 for the input layer and add_param raises it.
    state_->params.reset();
    state_->paramsDeclared = true;
    state_->in.num_params = 1;
  }
  // The effect receives the input layer definition as its only parameter.
  PF_ParamDef input = declaredParam(0);
  PF_ParamDef* params[] = {&input};
  PF_InData in = inDataFor(*state_, std::nullopt);
  CommandResult r;
  r.err = call(PF_Cmd_PARAMS_SETUP, &in, &r.out, params, nullptr, nullptr);
  return r;
}

PreRenderResult Host::smartPreRender(const PreRenderArgs& args) {
  ensureParams();
  PF_InData in = inDataFor(*state_, args.time);
  PF_PreRenderInput input{};
  // An explicit request wins; otherwise the given rect, or the whole downsampled layer, becomes
  // the request, e.g. 1920 by 1080 at 1/2 asks for 0, 0, 960, 540.
  if (args.request) {
    input.output_request = *args.request;
  } else {
    input.output_request = requestFor(args.rect ? *args.rect
                                                : PF_LRect{0, 0, scaled(in.width, in.downsample_x),
                                                           scaled(in.height, in.downsample_y)});
  }
  input.bitdepth = args.bitdepth;
  input.gpu_data = args.gpu.gpu_data;
  input.what_gpu = args.gpu.what_gpu;
  input.device_index = args.gpu.device_index;

  PreRenderResult r;
  r.output = args.initialOutput;
  PF_PreRenderCallbacks cb = preRenderCallbacks();
  PF_PreRenderExtra extra{&input, &r.output, &cb};

  const Plugin& plugin = requirePlugin(*state_);
  CommandContext context;
  context.host = this;
  context.io = detail::currentIO(*this);
  // This is what checkout_layer answers during the call.
  context.io.layerCheckout = args.input;
  {
    CommandScope scope(context);
    r.err = plugin.call(PF_Cmd_SMART_PRE_RENDER, &in, &r.out, nullptr, nullptr, &extra);
  }
  // Only data the effect newly set is adopted; a pointer equal to the caller's initial one stays
  // the caller's and is not deleted here.
  if (r.output.pre_render_data != nullptr &&
      r.output.pre_render_data != args.initialOutput.pre_render_data) {
    r.data = PreRenderData(this, r.output.pre_render_data, r.output.delete_pre_render_data_func);
  }
  return r;
}

CommandResult Host::smartRender(const SmartRenderArgs& args) {
  PF_InData in = inDataFor(*state_, args.time);
  PF_SmartRenderInput input{};
  input.output_request =
      args.request ? *args.request
                   : requestFor(args.output != nullptr ? worldRect(*args.output) : PF_LRect{});
  // A bit depth of 0 means take it from the output world's tagged format.
  input.bitdepth = args.bitdepth != 0 ? args.bitdepth : bitDepthOf(args.output);
  input.pre_render_data = args.preRenderData;
  input.gpu_data = args.gpu.gpu_data;
  input.what_gpu = args.gpu.what_gpu;
  input.device_index = args.gpu.device_index;
  PF_SmartRenderCallbacks cb = smartRenderCallbacks();
  PF_SmartRenderExtra extra{&input, &cb};

  const Plugin& plugin = requirePlugin(*state_);
  CommandContext context;
  context.host = this;
  context.io = detail::currentIO(*this);
  context.io.layerPixels = args.input;
  context.io.output = args.output;
  // The preparation hook is copied under the lock and run after it is released, before the scope
  // binds, so the hook may lock the host state itself.
  if (args.cmd == PF_Cmd_SMART_RENDER_GPU) {
    std::function<void()> prepare;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      prepare = state_->gpuRenderPreparation;
    }
    if (prepare) {
      prepare();
    }
  }
  CommandResult r;
  CommandScope scope(context);
  r.err = plugin.call(args.cmd, &in, &r.out, nullptr, nullptr, &extra);
  return r;
}

// The frame's pre-render data is passed to the render and deleted once the render returns.
CommandResult Host::smartRender(PreRenderResult& frame, PF_EffectWorld* output,
                                PF_EffectWorld* input, PF_Cmd cmd, const GpuTarget& gpu) {
  SmartRenderArgs args;
  args.cmd = cmd;
  args.output = output;
  args.input = input;
  args.preRenderData = frame.data.get();
  args.gpu = gpu;
  CommandResult r = smartRender(args);
  frame.data.reset();
  return r;
}

FrameResult Host::renderFrame(PF_EffectWorld* output, PF_EffectWorld* input,
                              const FrameArgs& args) {
  PreRenderArgs pre;
  if (output != nullptr) {
    pre.rect = worldRect(*output);
  }
  pre.bitdepth = bitDepthOf(output);
  pre.gpu = args.gpu;
  pre.input = args.input;
  // A configured result rect is kept; otherwise checkout_layer grants the input world's full rect.
  if (input != nullptr && !pre.input.resultRect) {
    pre.input.resultRect = worldRect(*input);
  }
  pre.time = args.time;

  FrameResult r;
  PreRenderResult frame = smartPreRender(pre);
  r.preRenderErr = frame.err;
  r.preRender = frame.output;
  r.out = frame.out;
  // A failed pre-render returns before the render, with r.err carrying the pre-render error.
  if (frame.err != PF_Err_NONE) {
    r.err = frame.err;
    return r;
  }
  SmartRenderArgs render;
  render.cmd = args.cmd;
  render.output = output;
  render.input = input;
  render.preRenderData = frame.data.get();
  render.gpu = args.gpu;
  render.time = args.time;
  const CommandResult rendered = smartRender(render);
  frame.data.reset();
  r.rendered = true;
  r.renderErr = rendered.err;
  // out ends as the render's output record, replacing the pre-render's.
  r.out = rendered.out;
  r.err = rendered.err;
  return r;
}

CommandResult Host::legacyRender(PF_EffectWorld* output, PF_EffectWorld* input,
                                 std::optional<A_long> time) {
  ensureParams();
  // The definitions are copied under the lock, so the effect renders from a snapshot that later
  // changes to the store cannot touch.
  std::vector<PF_ParamDef> defs;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (int i = 0; i < state_->params.count(); ++i) {
      defs.push_back(state_->params.current(i));
    }
  }
  // Slot 0 carries the input world as its layer def, a zeroed one when input is null.
  defs[0].u.ld = input != nullptr ? *input : PF_LayerDef{};
  std::vector<PF_ParamDef*> params;
  for (PF_ParamDef& d : defs) {
    params.push_back(&d);
  }
  PF_InData in = inDataFor(*state_, time);
  CommandResult r;
  r.err = call(PF_Cmd_RENDER, &in, &r.out, params.data(), output, nullptr);
  return r;
}

GpuSetupResult Host::gpuDeviceSetup(PF_GPU_Framework what_gpu, A_u_long device_index) {
  PF_GPUDeviceSetupInput input{what_gpu, device_index};
  // gpu_data starts null, so it stays null in the result when the effect sets none.
  PF_GPUDeviceSetupOutput output{nullptr};
  PF_GPUDeviceSetupExtra extra{&input, &output};
  PF_InData in = inDataFor(*state_, std::nullopt);
  GpuSetupResult r;
  r.err = call(PF_Cmd_GPU_DEVICE_SETUP, &in, &r.out, nullptr, nullptr, &extra);
  r.gpu_data = output.gpu_data;
  r.out_flags2 = r.out.out_flags2;
  return r;
}

CommandResult Host::gpuDeviceSetdown(void* gpu_data, PF_GPU_Framework what_gpu,
                                     A_u_long device_index) {
  PF_GPUDeviceSetdownInput input{gpu_data, what_gpu, device_index};
  PF_GPUDeviceSetdownExtra extra{&input};
  PF_InData in = inDataFor(*state_, std::nullopt);
  CommandResult r;
  r.err = call(PF_Cmd_GPU_DEVICE_SETDOWN, &in, &r.out, nullptr, nullptr, &extra);
  return r;
}

}  // namespace corvane::host
