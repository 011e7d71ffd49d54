; BREAKIN.COM N (test only): stays resident and raises INT 1Bh once, N timer
; ticks after the INT 1Bh vector has changed from the one it found when it
; was loaded: DOSBox's BIOS never raises INT 1Bh for Ctrl-Break, so this
; plays the user's key, and only once a program has put its handler in.
; N is one to three decimal digits (default 3).
        org 0x100
        cpu 386

        jmp install

old_1c:     dd 0
found_1b:   dd 0
ticks:      dw 3
state:      db 0            ; 0 waiting for the change, 1 counting, 2 done

tick:
        pushf
        call far [cs:old_1c]
        cmp byte [cs:state], 2
        je .out
        push ax
        push ds
        xor ax, ax
        mov ds, ax
        cmp byte [cs:state], 1
        je .count
        mov ax, [0x1B * 4]
        cmp ax, [cs:found_1b]
        jne .changed
        mov ax, [0x1B * 4 + 2]
        cmp ax, [cs:found_1b + 2]
        je .done
.changed:
        mov byte [cs:state], 1
        jmp .done
.count:
        dec word [cs:ticks]
        jnz .done
        mov byte [cs:state], 2
        int 0x1B
.done:
        pop ds
        pop ax
.out:
        iret

install:
        ; The tick count from the command tail.
        mov si, 0x81
        xor bx, bx
        xor cx, cx
.skip:  lodsb
        cmp al, ' '
        je .skip
.digit: cmp al, '0'
        jb .parsed
        cmp al, '9'
        ja .parsed
        sub al, '0'
        imul bx, bx, 10
        movzx ax, al
        add bx, ax
        inc cx
        lodsb
        jmp .digit
.parsed:
        test cx, cx
        jz .keep
        test bx, bx
        jz .keep
        mov [ticks], bx
.keep:
        mov ax, 0x351B
        int 0x21
        mov [found_1b], bx
        mov [found_1b + 2], es
        mov ax, 0x351C
        int 0x21
        mov [old_1c], bx
        mov [old_1c + 2], es
        mov ax, 0x251C
        mov dx, tick
        int 0x21
        mov dx, install
        add dx, 15
        shr dx, 4
        mov ax, 0x3100
        int 0x21
