# TALVERIN.EXE's start-up and its interrupt stubs. DOS enters with DS and ES
# at the PSP and SS:SP at the top of the stack in the data segment (the MZ
# header says so). Everything up to the CPU check is 8086 code.

    .code16
    .section .start, "awx"
    .globl _start
_start:
    # An 8086 or 80186 keeps FLAGS bits 12-15 set whatever is written.
    pushf
    pop %ax
    mov %ax, %cx
    and $0x0FFF, %ax
    push %ax
    popf
    pushf
    pop %ax
    and $0xF000, %ax
    cmp $0xF000, %ax
    je .Lnot_386
    # In protected (that is V86) mode the CPU is a 386 or later.
    smsw %ax
    test $1, %al
    jnz .Lcpu_ok
    # In real mode a 286 keeps bits 12-14 clear.
    mov %cx, %ax
    or $0x7000, %ax
    push %ax
    popf
    pushf
    pop %ax
    test $0x7000, %ax
    jz .Lnot_386
.Lcpu_ok:
    push %cx
    popf
    cld
    mov %es, %bx                        # the PSP
    mov %cs, %ax
    add $__code_paragraphs, %ax         # the data segment
    mov %ax, %es
    # The uninitialised data and the stack, zeroed.
    mov $__bss_start, %di
    mov $__bss_bytes, %cx
    xor %dx, %dx
    xchg %ax, %dx
    rep stosb
    xchg %ax, %dx
    # The command tail, before anything writes to the PSP's default DTA.
    mov $0x80, %si
    mov $dos_psp_tail, %di
    mov $128, %cx
    rep movsb
    mov %ax, %ds
    mov %ax, %ss
    movl $__stack_top, %esp
    mov %bx, dos_psp_segment
    mov %ax, %cs:break_stub_data
    add $__data_paragraphs, %ax         # the file buffer's segment
    mov %ax, dos_buffer_segment
    mov %ax, %fs
    xorl %ebp, %ebp
    calll dos_main
    # dos_main never returns.
    hlt

.Lnot_386:
    push %cs
    pop %ds
    mov $.Lnot_386_message, %dx
    mov $0x09, %ah
    int $0x21
    mov $0x4CFF, %ax
    int $0x21

.Lnot_386_message:
    .ascii "\n\rTALVERIN needs an 80386 or later processor.$"

# INT 1Bh while the program's handler is in: calls
# dos_break_entry(dos_break_context) on a stack of its own in the data
# segment, whatever stack the interrupt came on, and returns.
    .globl dos_break_stub
dos_break_stub:
    push %ds
    push %es
    pushal
    mov %cs:break_stub_data, %ax
    mov %ax, %ds
    mov %ax, %es
    mov %ss, %cs:break_saved_ss
    movl %esp, %cs:break_saved_esp
    mov %ax, %ss
    movl $break_stack_top, %esp
    cld
    pushl dos_break_context
    calll *dos_break_entry
    mov %cs:break_saved_ss, %ss
    movl %cs:break_saved_esp, %esp
    popal
    pop %es
    pop %ds
    iret

# INT 23h while the program's handler is in: Ctrl-C changes nothing.
    .globl dos_ctrl_c_stub
dos_ctrl_c_stub:
    iret

    .balign 4
break_saved_esp:
    .long 0
break_saved_ss:
    .word 0
break_stub_data:
    .word 0

    .section .bss
    .balign 4
break_stack:
    .space 256
break_stack_top:
    .globl dos_psp_tail
dos_psp_tail:
    .space 128
    .balign 2
    .globl dos_psp_segment
dos_psp_segment:
    .word 0
    .globl dos_buffer_segment
dos_buffer_segment:
    .word 0

    .section .note.GNU-stack, "", @progbits
