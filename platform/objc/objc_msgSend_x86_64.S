// objc_msgSend for x86-64 (System V): finds the method for the receiver's class and the
// selector, then jumps to it with every argument register and the stack exactly as the
// caller left them, so that a call cast to any method type works, structures passed by value
// on the stack included. The method returns straight to the caller.
//
// corvane_objc_lookup(receiver, selector, return address) answers the method, or for a null
// receiver corvane_objc_nil_method, which returns zero in every result register.

        .text

        .globl  objc_msgSend
        .type   objc_msgSend, @function
        .p2align 4
objc_msgSend:
        .cfi_startproc
        // 8 (return address) + 200 keeps the stack 16-byte aligned for the call below.
        subq    $200, %rsp
        .cfi_adjust_cfa_offset 200
        movdqu  %xmm0, 0(%rsp)
        movdqu  %xmm1, 16(%rsp)
        movdqu  %xmm2, 32(%rsp)
        movdqu  %xmm3, 48(%rsp)
        movdqu  %xmm4, 64(%rsp)
        movdqu  %xmm5, 80(%rsp)
        movdqu  %xmm6, 96(%rsp)
        movdqu  %xmm7, 112(%rsp)
        movq    %rdi, 128(%rsp)
        movq    %rsi, 136(%rsp)
        movq    %rdx, 144(%rsp)
        movq    %rcx, 152(%rsp)
        movq    %r8, 160(%rsp)
        movq    %r9, 168(%rsp)
        movq    %rax, 176(%rsp)     // %al: vector registers used by a variadic call
        movq    200(%rsp), %rdx     // third argument: the caller's return address
        call    corvane_objc_lookup // receiver and selector are still in %rdi, %rsi
        movq    %rax, %r11
        movdqu  0(%rsp), %xmm0
        movdqu  16(%rsp), %xmm1
        movdqu  32(%rsp), %xmm2
        movdqu  48(%rsp), %xmm3
        movdqu  64(%rsp), %xmm4
        movdqu  80(%rsp), %xmm5
        movdqu  96(%rsp), %xmm6
        movdqu  112(%rsp), %xmm7
        movq    128(%rsp), %rdi
        movq    136(%rsp), %rsi
        movq    144(%rsp), %rdx
        movq    152(%rsp), %rcx
        movq    160(%rsp), %r8
        movq    168(%rsp), %r9
        movq    176(%rsp), %rax
        addq    $200, %rsp
        .cfi_adjust_cfa_offset -200
        jmp     *%r11
        .cfi_endproc
        .size   objc_msgSend, .-objc_msgSend

// The method of every message to nil: zero as an integer, a pointer, a pair of them, or a
// float or double.
        .globl  corvane_objc_nil_method
        .hidden corvane_objc_nil_method
        .type   corvane_objc_nil_method, @function
        .p2align 4
corvane_objc_nil_method:
        .cfi_startproc
        xorl    %eax, %eax
        xorl    %edx, %edx
        pxor    %xmm0, %xmm0
        pxor    %xmm1, %xmm1
        ret
        .cfi_endproc
        .size   corvane_objc_nil_method, .-corvane_objc_nil_method

        .section .note.GNU-stack, "", @progbits
