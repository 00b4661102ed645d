// The processor check of the lanes for the Visual Studio build (LanesProcessor.h). Compiled for
// the baseline processor, and with no header of the C++ library: nothing here needs one.
#include "model/LanesProcessor.h"

#if defined(_MSC_VER) && defined(_M_X64)
#include <immintrin.h>
#include <intrin.h>
#endif

namespace aecorv {
namespace {

constexpr uint32_t bit(int n) { return uint32_t{1} << n; }

constexpr uint32_t kLeaf1OsXsave = bit(27);                           // xgetbv enabled
constexpr uint32_t kLeaf1Needed = bit(12) | kLeaf1OsXsave | bit(28);  // FMA, OSXSAVE, AVX
constexpr uint32_t kLeaf7Needed = bit(3) | bit(5) | bit(8);           // BMI1, AVX2, BMI2
constexpr uint64_t kXcr0Needed = 0x6;                                 // SSE and AVX state

}  // namespace

bool x86RunsLanes(const X86Identification& id) {
  return id.maxLeaf >= 7 && (id.leaf1Ecx & kLeaf1Needed) == kLeaf1Needed &&
         (id.leaf7Ebx & kLeaf7Needed) == kLeaf7Needed && (id.xcr0 & kXcr0Needed) == kXcr0Needed;
}

#if defined(_MSC_VER) && defined(_M_X64)

X86Identification readX86Identification() {
  X86Identification id;
  int registers[4] = {0, 0, 0, 0};  // EAX, EBX, ECX, EDX
  __cpuid(registers, 0);
  id.maxLeaf = static_cast<uint32_t>(registers[0]);
  if (id.maxLeaf >= 1) {
    __cpuid(registers, 1);
    id.leaf1Ecx = static_cast<uint32_t>(registers[2]);
  }
  if (id.maxLeaf >= 7) {
    __cpuidex(registers, 7, 0);
    id.leaf7Ebx = static_cast<uint32_t>(registers[1]);
  }
  // xgetbv faults where the system has not enabled it.
  if ((id.leaf1Ecx & kLeaf1OsXsave) != 0) {
    id.xcr0 = _xgetbv(0);
  }
  return id;
}

#endif

}  // namespace aecorv
