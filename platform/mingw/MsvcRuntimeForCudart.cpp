// What the MSVC runtime gives every Visual C++ program and MinGW-w64's runtime does not: the
// four symbols that NVIDIA's static Windows CUDA runtime (cudart_static.lib, compiled by MSVC
// with buffer-security checks and Control Flow Guard) refers to, and the start-up step that
// gives the cookie its value. Linked only into the MinGW-w64 build of AECorvane.aex, each doing
// what the MSVC runtime's own does, whatever the build type compiles this file with:
//
//  - __security_cookie: the stack-protection cookie. A Visual C++ DLL gets a fresh one at load
//    from the loader (through its load-configuration directory, which GNU ld 2.40 does not
//    write) or from the MSVC runtime's __security_init_cookie; here a C initialiser gives it
//    one when the library loads, as __security_init_cookie does: the system time, the process
//    and thread ids, the performance counter, the tick count (all from KERNEL32) and the
//    address of a local, the high 16 bits cleared, never MSVC's default 0x00002B992DDFA232.
//    MinGW-w64's start-up runs the .CRT$XI* initialisers in the order of their section names,
//    then the .CRT$XC* ones, then the C++ constructors (among them the CUDA registration at
//    load). This one lies in .CRT$XIAA, the runtime's own first slot, after MinGW-w64's pre-C
//    initialisation only, so the cookie has its value before any function that checks it runs
//    (NVIDIA's library brings no initialisers of its own);
//  - __security_check_cookie: called with a function's copy of the cookie, XORed back, in its
//    epilogue, where the function's return value is already in rax. Written in assembly, as
//    the MSVC runtime's: it changes nothing but rcx and the flags. A copy that differs from the
//    cookie, or a cookie with any of its high 16 bits set, means the stack was overwritten, and
//    the process ends at once: __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE), that is
//    int 0x29 with ecx 2, which Windows turns into the exit status
//    STATUS_STACK_BUFFER_OVERRUN (0xC0000409) without running any handler;
//  - __guard_dispatch_icall_fptr: the Control Flow Guard dispatcher that compiled code calls
//    with the target of an indirect call in rax and the call's arguments in place; without
//    Control Flow Guard (MinGW-w64 has none) it jumps to the target, as Windows' own does for
//    a module without guard data;
//  - __GSHandlerCheck: the exception handler of functions with a stack cookie but no handler of
//    their own. A frame left by an exception never reaches its epilogue's check, so the handler
//    checks the cookie of the frame being searched or unwound, then lets the search go on. Its
//    language-specific data (the layout of the MSVC runtime's GS_HANDLER_DATA, as published in
//    Microsoft's MIT-licensed Open Enclave SDK, gshandler.c) is a 32-bit word holding the
//    cookie's offset with three flags in its low bits (EHandler 1, UHandler 2, HasAlignment
//    4), then, with HasAlignment, an aligned-base offset and an alignment: the cookie lies at
//    that offset from the establisher frame, or from (frame + aligned-base offset) rounded
//    down to the alignment. It was stored XORed with the frame's base: the establisher frame,
//    plus 16 times the frame-register offset when the function's unwind information names a
//    frame register.
#include <windows.h>

#include <cstdint>

namespace {

// The MSVC runtime's default cookie, the value before initialisation.
constexpr std::uintptr_t kDefaultCookie = 0x00002B992DDFA232ull;

static_assert(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE == 2, "the assembly below loads 2 into ecx");

}  // namespace

extern "C" {

std::uintptr_t __security_cookie = kDefaultCookie;

void __security_check_cookie(std::uintptr_t cookie);

EXCEPTION_DISPOSITION __GSHandlerCheck(EXCEPTION_RECORD* /*record*/, void* establisherFrame,
                                       CONTEXT* /*context*/, void* dispatcherContext) {
  const auto* dispatch = static_cast<const DISPATCHER_CONTEXT*>(dispatcherContext);
  const auto* data = static_cast<const std::int32_t*>(dispatch->HandlerData);
  const std::int32_t cookieWord = data[0];
  const auto frame = reinterpret_cast<std::uintptr_t>(establisherFrame);
  std::uintptr_t cookieBase = frame;
  if ((cookieWord & 4) != 0) {
    const std::intptr_t alignedBaseOffset = data[1];
    const std::intptr_t alignment = data[2];
    cookieBase = (frame + static_cast<std::uintptr_t>(alignedBaseOffset)) &
                 static_cast<std::uintptr_t>(-alignment);
  }
  const std::intptr_t cookieOffset = cookieWord & ~std::int32_t{7};
  const std::uintptr_t stored = *reinterpret_cast<const std::uintptr_t*>(
      cookieBase + static_cast<std::uintptr_t>(cookieOffset));

  // UNWIND_INFO: version and flags, prologue size, code count, then the frame register (low
  // four bits) and its offset in units of 16 bytes (high four bits).
  const auto* unwindInfo = reinterpret_cast<const unsigned char*>(
      dispatch->ImageBase + dispatch->FunctionEntry->UnwindData);
  std::uintptr_t frameBase = frame;
  if ((unwindInfo[3] & 0x0F) != 0) {
    frameBase += std::uintptr_t{16} * (unwindInfo[3] >> 4);
  }
  __security_check_cookie(stored ^ frameBase);
  return ExceptionContinueSearch;
}

void acv_guard_dispatch_icall();
extern void (*const __guard_dispatch_icall_fptr)();
void (*const __guard_dispatch_icall_fptr)() = acv_guard_dispatch_icall;

}  // extern "C"

namespace {

void initSecurityCookie() {
  FILETIME time = {};
  GetSystemTimeAsFileTime(&time);
  std::uint64_t cookie = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  cookie ^= GetCurrentThreadId();
  cookie ^= GetCurrentProcessId();
  LARGE_INTEGER counter = {};
  QueryPerformanceCounter(&counter);
  cookie ^= (std::uint64_t{counter.LowPart} << 32) ^ static_cast<std::uint64_t>(counter.QuadPart);
  cookie ^= GetTickCount64();
  cookie ^= reinterpret_cast<std::uintptr_t>(&cookie);
  cookie &= 0x0000FFFFFFFFFFFFull;
  if (cookie == kDefaultCookie) {
    ++cookie;
  }
  __security_cookie = cookie;
}

// In the section of MinGW-w64's own pre-C initialisation, after it (the start-up object is
// linked first).
__attribute__((section(".CRT$XIAA"),
               used)) void (*const securityCookieInitialiser)() = initSecurityCookie;

}  // namespace

// The check: every register but rcx and the flags as the caller left them. The dispatcher:
// every register as the caller left it, so a plain jump.
asm(R"(
	.text
	.p2align 4
	.globl __security_check_cookie
	.def __security_check_cookie; .scl 2; .type 32; .endef
__security_check_cookie:
	cmpq __security_cookie(%rip), %rcx
	jne 1f
	rolq $16, %rcx
	testw $0xFFFF, %cx
	jne 1f
	ret
1:
	movl $2, %ecx
	int $0x29

	.p2align 4
	.globl acv_guard_dispatch_icall
	.def acv_guard_dispatch_icall; .scl 2; .type 32; .endef
acv_guard_dispatch_icall:
	jmp *%rax
)");
