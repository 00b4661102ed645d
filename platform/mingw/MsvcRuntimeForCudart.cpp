// What the MSVC runtime gives every Visual C++ program and MinGW-w64's runtime does not: the
// four symbols that NVIDIA's static Windows CUDA runtime (cudart_static.lib, compiled by MSVC
// with buffer-security checks and Control Flow Guard) refers to. Linked only into the MinGW-w64
// build of AECorvane.aex, each doing what the MSVC runtime's own does:
//
//  - __security_cookie: the stack-protection cookie, the MSVC runtime's default value;
//  - __security_check_cookie: called with a function's copy of the cookie before it returns;
//    a copy that differs means the stack was overwritten, and the process ends at once
//    (__fastfail with FAST_FAIL_STACK_COOKIE_CHECK_FAILURE, as the MSVC runtime does);
//  - __guard_dispatch_icall_fptr: the Control Flow Guard dispatcher that compiled code calls
//    with the target of an indirect call in rax and the call's arguments in place; without
//    Control Flow Guard (MinGW-w64 has none) it jumps to the target, as Windows' own does for
//    a module without guard data;
//  - __GSHandlerCheck: the exception handler of functions with a stack cookie; the cookie is
//    checked on return by __security_check_cookie, and the handler lets the search go on.
#include <windows.h>

#include <cstdint>

extern "C" {

std::uintptr_t __security_cookie = 0x00002B992DDFA232ull;

void __security_check_cookie(std::uintptr_t cookie) {
  if (cookie != __security_cookie) {
    // __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE): MinGW-w64's headers here lack it.
    asm volatile("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    __builtin_unreachable();
  }
}

EXCEPTION_DISPOSITION __GSHandlerCheck(EXCEPTION_RECORD* /*record*/, void* /*frame*/,
                                       CONTEXT* /*context*/, void* /*dispatcher*/) {
  return ExceptionContinueSearch;
}

void acv_guard_dispatch_icall();
extern void (*const __guard_dispatch_icall_fptr)();
void (*const __guard_dispatch_icall_fptr)() = acv_guard_dispatch_icall;

}  // extern "C"

// The dispatcher: every register as the caller left it, so a plain jump.
asm(R"(
	.text
	.globl acv_guard_dispatch_icall
acv_guard_dispatch_icall:
	jmp *%rax
)");
