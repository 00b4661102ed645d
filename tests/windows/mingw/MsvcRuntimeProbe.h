// The interface of the probe libraries corvane-msvc-runtime-probe-{debug,release}.dll
// (MsvcRuntimeProbe.cpp) to the program that loads them (MingwChecks.cpp), which finds each
// function by its name with GetProcAddress. Each library links
// platform/mingw/MsvcRuntimeForCudart.cpp, as one build type compiles it, with functions that
// use the stack cookie as MSVC compiles a function with a local buffer.
#pragma once

#include <cstdint>

// The registers of a call: the 16 general-purpose ones in the machine's order (rax, rcx, rdx,
// rbx, rsp, rbp, rsi, rdi, r8 ... r15), then xmm0 to xmm5 (low half, high half).
struct AcvProbeRegisters {
  std::uint64_t general[16];
  std::uint64_t vector[6][2];
};
static_assert(sizeof(AcvProbeRegisters) == 224, "the assembly's offsets");

// "acvProbeEpilogue": loads every register but rcx and rsp from `in`, then runs the epilogue
// that MSVC compiles (the frame's copy of the cookie into rcx, XORed with rsp, and a call of
// __security_check_cookie), and stores the registers as the check left them into `out`. With
// `overwriteCookie` the frame's copy is changed first, as an overrun of a local buffer would.
using AcvProbeEpilogue = void (*)(const AcvProbeRegisters* in, AcvProbeRegisters* out,
                                  int overwriteCookie);

// "acvProbeGsFrame": calls a function whose frame holds a cookie and whose exception handler
// is __GSHandlerCheck, laid out as `layout` says; it calls a function that throws, caught by
// the probe's own caller frame. 1 when the exception reached that catch, 0 when it did not.
using AcvProbeGsFrame = int (*)(int layout, int overwriteCookie);
enum AcvGsLayout : int {
  kGsStackFrame = 0,    // the cookie at a fixed offset from rsp, XORed with rsp
  kGsFramePointer = 1,  // a frame register 32 bytes above rsp, the cookie XORed with it
  kGsAligned = 2,       // the cookie in a 32-byte-aligned area, found by the aligned base
};
constexpr int kGsLayoutCount = 3;

// "acvProbeCookie", "acvProbeSetCookie": the library's __security_cookie.
using AcvProbeCookie = std::uintptr_t (*)();
using AcvProbeSetCookie = void (*)(std::uintptr_t value);

// "acvProbeCookieSeenBy": the cookie as an initialiser of the library saw it when it ran.
using AcvProbeCookieSeenBy = std::uintptr_t (*)(int initialiser);
enum AcvProbeInitialiser : int {
  kSeenByCInitialiser = 0,    // an MSVC-style C initialiser (.CRT$XIU)
  kSeenByCxxInitialiser = 1,  // an MSVC-style C++ initialiser (.CRT$XCU)
  kSeenByConstructor = 2,     // a C++ constructor of the GNU toolchain
};
constexpr int kProbeInitialiserCount = 3;
