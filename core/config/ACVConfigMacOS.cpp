// The macOS configuration: its build constants and its GPU backends.
#include "ACVEffectDescription.h"
#include "ACVGpuEntry.h"

extern const int kACVBuildNumber = 40;
extern const char kACVPlatformName[] = "macOS";

const ACVGpuBackend* ACVFindGpuBackend(PF_GPU_Framework /*framework*/) {
  return nullptr;
}
