// The effect's GPU commands. Each entry point picks the backend of the host's GPU framework
// from this configuration's table (ACVGpuBackendTable, plugin/) and hands the command on
// with the host's own arguments; the per-device record stays opaque here.
#include "ACVGpuEntry.h"

#include <cstddef>

namespace {

constexpr char kNoBackendMessage[] =
    "ZT Corvane GPU backend is not available for this AE GPU framework.";

// At most 254 characters and a zero byte within the first 255 bytes; the last byte of the
// field is zeroed as well.
void writeNoBackendMessage(PF_OutData* out_data) {
  constexpr size_t kBound = sizeof(out_data->return_msg) - 1;
  size_t i = 0;
  for (; i + 1 < kBound && kNoBackendMessage[i] != '\0'; ++i) {
    out_data->return_msg[i] = kNoBackendMessage[i];
  }
  out_data->return_msg[i] = '\0';
  out_data->return_msg[kBound] = '\0';
}

}  // namespace

const ACVGpuBackend* ACVFindGpuBackend(PF_GPU_Framework framework) {
  const ACVGpuBackendList table = ACVGpuBackendTable();
  for (size_t i = 0; i < table.count; ++i) {
    const ACVGpuBackend& backend = table.rows[i];
    // A row whose operations are missing serves nothing.
    if (backend.framework == framework && backend.deviceSetup != nullptr &&
        backend.deviceSetdown != nullptr && backend.render != nullptr) {
      return &backend;
    }
  }
  return nullptr;
}

PF_Err ACVGpuDeviceSetup(PF_InData* in_data, PF_OutData* out_data, PF_GPUDeviceSetupExtra* extra) {
  if (extra == nullptr || extra->input == nullptr || extra->output == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  extra->output->gpu_data = nullptr;
  const ACVGpuBackend* backend = ACVFindGpuBackend(extra->input->what_gpu);
  if (backend == nullptr) {
    return PF_Err_NONE;
  }
  const PF_Err err = backend->deviceSetup(in_data, out_data, extra);
  if (err == PF_Err_NONE && extra->output->gpu_data != nullptr && out_data != nullptr) {
    out_data->out_flags2 |= PF_OutFlag2_SUPPORTS_GPU_RENDER_F32;
  }
  return err;
}

PF_Err ACVGpuDeviceSetdown(PF_InData* in_data, PF_OutData* out_data,
                           PF_GPUDeviceSetdownExtra* extra) {
  if (extra == nullptr || extra->input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const ACVGpuBackend* backend = ACVFindGpuBackend(extra->input->what_gpu);
  if (backend == nullptr) {
    return PF_Err_NONE;
  }
  return backend->deviceSetdown(in_data, out_data, extra);
}

bool ACVGpuFrameworkSupported(PF_GPU_Framework framework) {
  return ACVFindGpuBackend(framework) != nullptr;
}

PF_Err ACVGpuSmartRender(PF_InData* in_data, PF_OutData* out_data, PF_SmartRenderExtra* extra,
                         PF_EffectWorld* output, PF_EffectWorld* input, const ACVRenderInfo& info) {
  if (extra == nullptr || extra->input == nullptr || output == nullptr || input == nullptr) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const ACVGpuBackend* backend = ACVFindGpuBackend(extra->input->what_gpu);
  if (backend != nullptr) {
    return backend->render(in_data, out_data, extra, output, input, info);
  }
  if (out_data != nullptr) {
    writeNoBackendMessage(out_data);
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}
