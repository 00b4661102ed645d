// The macOS configuration: its build constants and its GPU backends.
#include "ACVEffectDescription.h"
#include "ACVGpuEntry.h"

extern const int kACVBuildNumber = 40;
extern const char kACVPlatformName[] = "macOS";

namespace {

// One row per GPU framework this configuration serves. A row whose operations are missing
// serves nothing; the last row only keeps the table non-empty.
const ACVGpuBackend kBackends[] = {
    {PF_GPU_Framework_NONE, nullptr, nullptr, nullptr},
};

}  // namespace

const ACVGpuBackend* ACVFindGpuBackend(PF_GPU_Framework framework) {
  for (const ACVGpuBackend& backend : kBackends) {
    if (backend.framework == framework && backend.deviceSetup != nullptr &&
        backend.deviceSetdown != nullptr && backend.render != nullptr) {
      return &backend;
    }
  }
  return nullptr;
}
