// The macOS configuration: its build constants and its GPU backends.
#include "ACVEffectDescription.h"
#include "ACVGpuEntry.h"

extern const int kACVBuildNumber = 40;
extern const char kACVPlatformName[] = "macOS";

// No GPU framework is served yet; the Metal backend adds its row here.
ACVGpuBackendList ACVGpuBackendTable() { return ACVGpuBackendList{nullptr, 0}; }
