// The probe library of the MSVC-runtime symbols (MsvcRuntimeProbe.h): built twice, each time
// with platform/mingw/MsvcRuntimeForCudart.cpp as one build type compiles it. Its functions
// with a stack cookie are written in assembly, laid out as MSVC lays out such functions: the
// cookie XORed with the frame's base in the prologue, XORed back and handed to
// __security_check_cookie in the epilogue, and __GSHandlerCheck as the exception handler with
// the cookie's place as its data.
#include "MsvcRuntimeProbe.h"

#include <cstdint>

extern "C" std::uintptr_t __security_cookie;

namespace {

// The cookie as each kind of initialiser saw it.
std::uintptr_t seenBy[kProbeInitialiserCount] = {};

void seenByCInitialiser() { seenBy[kSeenByCInitialiser] = __security_cookie; }
void seenByCxxInitialiser() { seenBy[kSeenByCxxInitialiser] = __security_cookie; }
__attribute__((constructor)) void seenByConstructor() {
  seenBy[kSeenByConstructor] = __security_cookie;
}
__attribute__((section(".CRT$XIU"), used)) void (*const cInitialiser)() = seenByCInitialiser;
__attribute__((section(".CRT$XCU"), used)) void (*const cxxInitialiser)() = seenByCxxInitialiser;

struct ProbeException {};

[[noreturn]] void throwFromCallee() { throw ProbeException{}; }

}  // namespace

extern "C" {

// The three frames with a cookie (below): each calls `callee` with its cookie in place.
void acvGsFrameStack(void (*callee)(), int overwriteCookie);
void acvGsFrameFramePointer(void (*callee)(), int overwriteCookie);
void acvGsFrameAligned(void (*callee)(), int overwriteCookie);

std::uintptr_t acvProbeCookie() { return __security_cookie; }

void acvProbeSetCookie(std::uintptr_t value) { __security_cookie = value; }

std::uintptr_t acvProbeCookieSeenBy(int initialiser) { return seenBy[initialiser]; }

int acvProbeGsFrame(int layout, int overwriteCookie) {
  void (*const frames[kGsLayoutCount])(void (*)(), int) = {acvGsFrameStack, acvGsFrameFramePointer,
                                                           acvGsFrameAligned};
  try {
    frames[layout](throwFromCallee, overwriteCookie);
  } catch (const ProbeException&) {
    return 1;
  }
  return 0;
}

}  // extern "C"

asm(R"(
	.text

# acvProbeEpilogue(in rcx, out rdx, overwriteCookie r8d): frame of 0x48 bytes below the eight
# saved registers; 0x20(%rsp) out, 0x28(%rsp) rax after the check, 0x38(%rsp) the cookie.
	.p2align 4
	.globl acvProbeEpilogue
	.def acvProbeEpilogue; .scl 2; .type 32; .endef
	.seh_proc acvProbeEpilogue
acvProbeEpilogue:
	pushq %rbp
	.seh_pushreg %rbp
	pushq %rbx
	.seh_pushreg %rbx
	pushq %rsi
	.seh_pushreg %rsi
	pushq %rdi
	.seh_pushreg %rdi
	pushq %r12
	.seh_pushreg %r12
	pushq %r13
	.seh_pushreg %r13
	pushq %r14
	.seh_pushreg %r14
	pushq %r15
	.seh_pushreg %r15
	subq $0x48, %rsp
	.seh_stackalloc 0x48
	.seh_endprologue
	movq %rdx, 0x20(%rsp)
	movq __security_cookie(%rip), %rax
	xorq %rsp, %rax
	movq %rax, 0x38(%rsp)
	testl %r8d, %r8d
	jz 1f
	xorq $1, 0x38(%rsp)
1:
	movdqu 0x80(%rcx), %xmm0
	movdqu 0x90(%rcx), %xmm1
	movdqu 0xA0(%rcx), %xmm2
	movdqu 0xB0(%rcx), %xmm3
	movdqu 0xC0(%rcx), %xmm4
	movdqu 0xD0(%rcx), %xmm5
	movq 0x00(%rcx), %rax
	movq 0x10(%rcx), %rdx
	movq 0x18(%rcx), %rbx
	movq 0x28(%rcx), %rbp
	movq 0x30(%rcx), %rsi
	movq 0x38(%rcx), %rdi
	movq 0x40(%rcx), %r8
	movq 0x48(%rcx), %r9
	movq 0x50(%rcx), %r10
	movq 0x58(%rcx), %r11
	movq 0x60(%rcx), %r12
	movq 0x68(%rcx), %r13
	movq 0x70(%rcx), %r14
	movq 0x78(%rcx), %r15
	movq 0x38(%rsp), %rcx
	xorq %rsp, %rcx
	call __security_check_cookie
	movq %rax, 0x28(%rsp)
	movq 0x20(%rsp), %rax
	movq %rcx, 0x08(%rax)
	movq %rdx, 0x10(%rax)
	movq %rbx, 0x18(%rax)
	movq %rbp, 0x28(%rax)
	movq %rsi, 0x30(%rax)
	movq %rdi, 0x38(%rax)
	movq %r8, 0x40(%rax)
	movq %r9, 0x48(%rax)
	movq %r10, 0x50(%rax)
	movq %r11, 0x58(%rax)
	movq %r12, 0x60(%rax)
	movq %r13, 0x68(%rax)
	movq %r14, 0x70(%rax)
	movq %r15, 0x78(%rax)
	movdqu %xmm0, 0x80(%rax)
	movdqu %xmm1, 0x90(%rax)
	movdqu %xmm2, 0xA0(%rax)
	movdqu %xmm3, 0xB0(%rax)
	movdqu %xmm4, 0xC0(%rax)
	movdqu %xmm5, 0xD0(%rax)
	movq 0x28(%rsp), %rcx
	movq %rcx, 0x00(%rax)
	addq $0x48, %rsp
	popq %r15
	popq %r14
	popq %r13
	popq %r12
	popq %rdi
	popq %rsi
	popq %rbx
	popq %rbp
	ret
	.seh_endproc

# acvGsFrameStack(callee rcx, overwriteCookie edx): the layout of NVIDIA's runtime functions,
# the cookie at 0x38(%rsp) XORed with rsp; handler data: the offset 0x38, no flags.
	.p2align 4
	.globl acvGsFrameStack
	.def acvGsFrameStack; .scl 2; .type 32; .endef
	.seh_proc acvGsFrameStack
acvGsFrameStack:
	pushq %rbx
	.seh_pushreg %rbx
	subq $0x40, %rsp
	.seh_stackalloc 0x40
	.seh_endprologue
	movq __security_cookie(%rip), %rax
	xorq %rsp, %rax
	movq %rax, 0x38(%rsp)
	testl %edx, %edx
	jz 1f
	xorq $1, 0x38(%rsp)
1:
	call *%rcx
	movq 0x38(%rsp), %rcx
	xorq %rsp, %rcx
	call __security_check_cookie
	addq $0x40, %rsp
	popq %rbx
	ret
	.seh_handler __GSHandlerCheck, @except, @unwind
	.seh_handlerdata
	.long 0x38
	.text
	.seh_endproc

# acvGsFrameFramePointer(callee rcx, overwriteCookie edx): rbp 0x20 bytes above rsp (frame
# register rbp, offset 2 in units of 16), the cookie at 0x30(%rbp), 0x50 above the fixed
# allocation's base, XORed with rbp; handler data: the offset 0x50 with the EHandler and
# UHandler flags.
	.p2align 4
	.globl acvGsFrameFramePointer
	.def acvGsFrameFramePointer; .scl 2; .type 32; .endef
	.seh_proc acvGsFrameFramePointer
acvGsFrameFramePointer:
	pushq %rbp
	.seh_pushreg %rbp
	subq $0x60, %rsp
	.seh_stackalloc 0x60
	leaq 0x20(%rsp), %rbp
	.seh_setframe %rbp, 0x20
	.seh_endprologue
	movq __security_cookie(%rip), %rax
	xorq %rbp, %rax
	movq %rax, 0x30(%rbp)
	testl %edx, %edx
	jz 1f
	xorq $1, 0x30(%rbp)
1:
	call *%rcx
	movq 0x30(%rbp), %rcx
	xorq %rbp, %rcx
	call __security_check_cookie
	leaq 0x40(%rbp), %rsp
	popq %rbp
	ret
	.seh_handler __GSHandlerCheck, @except, @unwind
	.seh_handlerdata
	.long 0x50 | 3
	.text
	.seh_endproc

# acvGsFrameAligned(callee rcx, overwriteCookie edx): a 32-byte-aligned area whose base is
# (rsp + 0x48) rounded down to 32 (rsp + 0x48 is never a multiple of 32, so the rounding always
# moves it), the cookie 0x18 above that base, XORed with rsp; handler data: the offset 0x18
# with the HasAlignment flag, the aligned-base offset 0x48 and the alignment 32.
	.p2align 4
	.globl acvGsFrameAligned
	.def acvGsFrameAligned; .scl 2; .type 32; .endef
	.seh_proc acvGsFrameAligned
acvGsFrameAligned:
	pushq %rbx
	.seh_pushreg %rbx
	subq $0x80, %rsp
	.seh_stackalloc 0x80
	.seh_endprologue
	leaq 0x48(%rsp), %rbx
	andq $-32, %rbx
	movq __security_cookie(%rip), %rax
	xorq %rsp, %rax
	movq %rax, 0x18(%rbx)
	testl %edx, %edx
	jz 1f
	xorq $1, 0x18(%rbx)
1:
	call *%rcx
	movq 0x18(%rbx), %rcx
	xorq %rsp, %rcx
	call __security_check_cookie
	addq $0x80, %rsp
	popq %rbx
	ret
	.seh_handler __GSHandlerCheck, @except, @unwind
	.seh_handlerdata
	.long 0x18 | 4
	.long 0x48
	.long 32
	.text
	.seh_endproc
)");
