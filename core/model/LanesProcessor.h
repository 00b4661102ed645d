// Whether an x86-64 processor and its operating system run the lanes (GradientLanes.h), from
// the processor's identification (cpuid) and the register state the system saves (xgetbv):
// the check of the Visual Studio build, whose compiler has no run-time test of processor
// features of its own. That build compiles the lanes' sources with /arch:AVX2, under which the
// compiler may use AVX2, FMA and BMI1/BMI2 instructions, so all of them are asked for.
//
// Declarations and <stdint.h> only: LanesProcessor.cpp compiles without the C++ library.
#pragma once

#include <stdint.h>

namespace aecorv {

// The words of the processor's identification that the check reads.
struct X86Identification {
  uint32_t maxLeaf = 0;   // cpuid leaf 0, EAX: the highest standard leaf
  uint32_t leaf1Ecx = 0;  // leaf 1, ECX: FMA (bit 12), OSXSAVE (bit 27), AVX (bit 28)
  uint32_t leaf7Ebx = 0;  // leaf 7, sub-leaf 0, EBX: BMI1 (3), AVX2 (5), BMI2 (8); 0 without it
  uint64_t xcr0 = 0;      // XCR0 (xgetbv 0) where OSXSAVE is set, else 0: the system saves the
                          // SSE (bit 1) and AVX (bit 2) registers
};

// True when the processor has AVX, AVX2, FMA, BMI1 and BMI2 and the system saves and restores
// the SSE and AVX registers.
bool x86RunsLanes(const X86Identification& id);

#if defined(_MSC_VER) && defined(_M_X64)
// This processor's identification, read with MSVC's __cpuid, __cpuidex and _xgetbv (xgetbv
// only where OSXSAVE says that the system has enabled it).
X86Identification readX86Identification();
#endif

}  // namespace aecorv
