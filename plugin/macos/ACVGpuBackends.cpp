// The macOS configuration's GPU backends, one row per GPU framework it serves.
#include "ACVGpuEntry.h"

// No GPU framework is served yet.
ACVGpuBackendList ACVGpuBackendTable() { return ACVGpuBackendList{nullptr, 0}; }
