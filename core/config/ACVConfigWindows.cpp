// The Windows configuration: its build constants and its GPU backends.
#include "ACVEffectDescription.h"
#include "ACVGpuEntry.h"

extern const int kACVBuildNumber = 43;
extern const char kACVPlatformName[] = "Windows";

namespace {
const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_NONE, nullptr, nullptr, nullptr},
};
}  // namespace

const ACVGpuBackend* ACVFindGpuBackend(PF_GPU_Framework framework) {
  for (const ACVGpuBackend& backend : kBackends) {
    if (backend.framework == framework && backend.render != nullptr) {
      return &backend;
    }
  }
  return nullptr;
}
