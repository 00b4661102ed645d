// The GPU frameworks each configuration is expected to serve, pinned by value so that a wrong
// backend table cannot pass its own test: index = the host's framework value (0 none,
// 1 OpenCL, 2 Metal, 3 CUDA, 4 none).
#pragma once

#include "ACVHostSDK.h"

namespace servedframeworks {

inline constexpr PF_GPU_Framework kProbed = 5;  // values 0..4 are probed

// The Windows configuration: OpenCL and CUDA (OpenCL only in a build without nvcc).
#if CORVANE_WITH_CUDA
inline constexpr bool kWindows[kProbed] = {false, true, false, true, false};
#else
inline constexpr bool kWindows[kProbed] = {false, true, false, false, false};
#endif
// The macOS configuration: none yet.
inline constexpr bool kMacOS[kProbed] = {false, false, false, false, false};

inline bool served(const bool (&table)[kProbed], PF_GPU_Framework framework) {
  return framework >= 0 && framework < kProbed && table[framework];
}

}  // namespace servedframeworks
