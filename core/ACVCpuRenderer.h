// Fills one output world with the gradient on the CPU, in 8, 16 or 32 bits per channel.
#pragma once

#include "ACVHostSDK.h"
#include "ACVRenderInfo.h"

// The per-pixel code of the CPU renderer. Every path writes the same bits; they differ in speed
// and in the processors and maths libraries they need.
enum class CpuRenderPath {
  kBest,             // the fastest path available here
  kScalar,           // one pixel after the other: the reference
  kLanesLibraryExp,  // eight pixels at once, the maths library's expf lane by lane
  kLanesVectorExp,   // eight pixels at once with the vector exponential
};

// Whether `path` runs on this processor with this maths library (kBest and kScalar always do).
bool cpuRenderPathAvailable(CpuRenderPath path);

// The path kBest stands for here.
CpuRenderPath bestCpuRenderPath();

// A path that is not available renders as kScalar.
PF_Err renderCpuWorld(PF_InData* in_data, PF_OutData* out_data, PF_EffectWorld* output,
                      const PF_EffectWorld* input, const ACVRenderInfo& info,
                      CpuRenderPath path = CpuRenderPath::kBest);
