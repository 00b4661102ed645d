// The processor check of the Visual Studio build's lanes (model/LanesProcessor.h): on this
// processor it agrees with GCC's own run-time test of the same features, and each feature and
// each part of the register state the system must save is needed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/LanesProcessor.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace {

using aecorv::X86Identification;

// Every bit the lanes need, as Intel's and AMD's manuals number them, and nothing else.
X86Identification everythingNeeded() {
  X86Identification id;
  id.maxLeaf = 7;
  id.leaf1Ecx = (1u << 12) | (1u << 27) | (1u << 28);  // FMA, OSXSAVE, AVX
  id.leaf7Ebx = (1u << 3) | (1u << 5) | (1u << 8);     // BMI1, AVX2, BMI2
  id.xcr0 = 0x6;                                       // SSE and AVX state saved
  return id;
}

TEST(LanesProcessor, EveryFeatureAndTheSavedRegisterStateAreNeeded) {
  EXPECT_TRUE(aecorv::x86RunsLanes(everythingNeeded()));
  X86Identification more = everythingNeeded();
  more.maxLeaf = 0x20;
  more.leaf1Ecx = 0xffffffffu;
  more.leaf7Ebx = 0xffffffffu;
  more.xcr0 = 0xe7;  // with x87 and AVX-512 state
  EXPECT_TRUE(aecorv::x86RunsLanes(more));

  struct Case {
    std::string missing;
    uint32_t X86Identification::*word;
    uint32_t bit;
  };
  const Case words[] = {
      {"FMA", &X86Identification::leaf1Ecx, 12}, {"OSXSAVE", &X86Identification::leaf1Ecx, 27},
      {"AVX", &X86Identification::leaf1Ecx, 28}, {"BMI1", &X86Identification::leaf7Ebx, 3},
      {"AVX2", &X86Identification::leaf7Ebx, 5}, {"BMI2", &X86Identification::leaf7Ebx, 8},
  };
  for (const Case& c : words) {
    X86Identification id = more;
    id.*c.word &= ~(1u << c.bit);
    EXPECT_FALSE(aecorv::x86RunsLanes(id)) << "without " << c.missing;
  }
  for (const uint64_t state : {uint64_t{0x1}, uint64_t{0x3}, uint64_t{0x5}, uint64_t{0}}) {
    X86Identification id = more;
    id.xcr0 = state;
    EXPECT_FALSE(aecorv::x86RunsLanes(id)) << "XCR0 " << state;
  }
  X86Identification noLeaf7 = more;
  noLeaf7.maxLeaf = 6;
  EXPECT_FALSE(aecorv::x86RunsLanes(noLeaf7)) << "leaf 7 beyond the highest leaf";
}

#if defined(__x86_64__) && defined(__GNUC__)

// This processor's identification, read as the Visual Studio build reads it, with GCC's cpuid
// and the xgetbv instruction.
X86Identification thisProcessor() {
  X86Identification id;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  id.maxLeaf = __get_cpuid_max(0, nullptr);
  if (id.maxLeaf >= 1) {
    __cpuid(1, eax, ebx, ecx, edx);
    id.leaf1Ecx = ecx;
  }
  if (id.maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    id.leaf7Ebx = ebx;
  }
  if ((id.leaf1Ecx & (1u << 27)) != 0) {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    id.xcr0 = (uint64_t{high} << 32) | low;
  }
  return id;
}

TEST(LanesProcessor, AgreesWithTheCompilersRunTimeTestOnThisProcessor) {
  __builtin_cpu_init();
  // GCC's test counts AVX, AVX2 and FMA only where the system saves the AVX registers.
  const bool expected = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                        __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  EXPECT_EQ(aecorv::x86RunsLanes(thisProcessor()), expected);
}

#endif

}  // namespace
