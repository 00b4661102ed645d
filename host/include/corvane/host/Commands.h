// Arguments and results of the commands the simulated host sends (see Host).
#pragma once

#include <cstdint>
#include <optional>

#include "aesdk/aesdk.h"

namespace corvane::host {

class Host;

// The GPU side of a pre-render or render command: framework, device and the device's GPU
// data from device set-up.
struct GpuTarget {
  PF_GPU_Framework what_gpu = PF_GPU_Framework_NONE;
  A_u_long device_index = 0;
  const void* gpu_data = nullptr;
};

// What checkout_layer (pre-render, the input layer) answers.
struct LayerCheckoutAnswer {
  std::optional<PF_LRect> resultRect;     // unset: the requested rectangle
  std::optional<PF_LRect> maxResultRect;  // unset: the result rectangle
  A_long solid = 0;
  PF_RationalScale par = {1, 1};
  PF_Err error = PF_Err_NONE;  // non-zero: returned, nothing written
};

// Result of a command whose only outputs are the error and the out-data record.
struct CommandResult {
  PF_Err err = PF_Err_NONE;
  PF_OutData out{};
};

// The pre-render data the effect handed over, owned by the host until it is dropped: the
// effect's delete function is called exactly once, by reset() or the destructor, and the
// call is counted on the host (Host::preRenderDataDeletes). Must not outlive its Host.
class PreRenderData {
 public:
  PreRenderData() = default;
  PreRenderData(Host* host, void* data, PF_DeletePreRenderDataFunc deleter);
  PreRenderData(PreRenderData&& other) noexcept;
  PreRenderData& operator=(PreRenderData&& other) noexcept;
  PreRenderData(const PreRenderData&) = delete;
  PreRenderData& operator=(const PreRenderData&) = delete;
  ~PreRenderData() { reset(); }

  void* get() const { return data_; }
  bool hasDeleter() const { return deleter_ != nullptr; }
  // Frees the data through the effect's delete function (once; later calls do nothing).
  void reset();

 private:
  Host* host_ = nullptr;
  void* data_ = nullptr;
  PF_DeletePreRenderDataFunc deleter_ = nullptr;
};

struct PreRenderArgs {
  // The request. `request` overrides everything; otherwise rect = `rect` or, unset, the
  // whole layer at the current downsampling, with field 0, channel mask 0xF and the other
  // members 0.
  std::optional<PF_RenderRequest> request;
  std::optional<PF_LRect> rect;
  A_short bitdepth = 8;
  GpuTarget gpu;
  LayerCheckoutAnswer input;           // what the input check-out returns
  PF_PreRenderOutput initialOutput{};  // the output record as the host hands it over
  std::optional<A_long> time;          // current_time of this command (default: the host's)
};

struct PreRenderResult {
  PF_Err err = PF_Err_NONE;
  PF_PreRenderOutput output{};  // as the effect left it
  PF_OutData out{};
  PreRenderData data;  // owns output.pre_render_data when the effect set it
};

struct SmartRenderArgs {
  PF_Cmd cmd = PF_Cmd_SMART_RENDER;  // or PF_Cmd_SMART_RENDER_GPU
  PF_EffectWorld* output = nullptr;  // what checkout_output hands out
  PF_EffectWorld* input = nullptr;   // what checkout_layer_pixels hands out (may be null)
  void* preRenderData = nullptr;     // the input's pre_render_data (not freed by the command)
  GpuTarget gpu;
  A_short bitdepth = 0;                     // 0: from the output world's format (8 if unknown)
  std::optional<PF_RenderRequest> request;  // unset: the output world's rectangle
  std::optional<A_long> time;               // current_time of this command
};

// One frame: pre-render, then (if it succeeded) smart render, then the delete call.
struct FrameArgs {
  PF_Cmd cmd = PF_Cmd_SMART_RENDER;  // or PF_Cmd_SMART_RENDER_GPU
  GpuTarget gpu;
  LayerCheckoutAnswer input;  // unset rectangles: the input world's rectangle, else the request
  std::optional<A_long> time;
};

struct FrameResult {
  PF_Err err = PF_Err_NONE;  // the first non-zero of the two, else 0
  PF_Err preRenderErr = PF_Err_NONE;
  PF_Err renderErr = PF_Err_NONE;
  bool rendered = false;  // the smart-render command was sent
  PF_PreRenderOutput preRender{};
  PF_OutData out{};  // out-data of the render command (of pre-render when it failed)
};

struct GpuSetupResult {
  PF_Err err = PF_Err_NONE;
  void* gpu_data = nullptr;
  PF_OutFlags2 out_flags2 = 0;  // out-data's out_flags2 after the command (it starts at 0)
  PF_OutData out{};
};

}  // namespace corvane::host
