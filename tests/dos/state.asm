; STATE.COM (test only): prints, one "NAME=HEX" line each, what a run of
; TALVERIN.EXE must leave as it found: the Ctrl-Break checking state, the
; INT 1Bh and INT 23h vectors, the BIOS port table and memory size, and
; COM1's registers (IER, LCR, MCR and the divisor latch) where COM1 exists.
        org 0x100
        cpu 386

start:
        mov ax, 0x3300
        int 0x21
        mov si, name_break
        mov al, dl
        call print_byte_line

        mov ax, 0x351B
        int 0x21
        mov si, name_int1b
        call print_vector_line
        mov ax, 0x3523
        int 0x21
        mov si, name_int23
        call print_vector_line

        ; The BIOS data area's port table, 0040:0000 to 0040:000F.
        push ds
        mov ax, 0x40
        mov ds, ax
        xor bx, bx
        mov cx, 8
        mov di, table
.copy:  mov ax, [bx]
        mov [es:di], ax
        add bx, 2
        add di, 2
        loop .copy
        pop ds
        mov si, name_table
        call print_name
        mov bx, table
        mov cx, 8
.words: mov ax, [bx]
        call print_word
        mov dl, ' '
        call put_char
        add bx, 2
        loop .words
        call new_line

        int 0x12
        push ax
        mov si, name_memory
        call print_name
        pop ax
        call print_word
        call new_line

        mov dx, [table]                 ; COM1's base
        test dx, dx
        jz .done
        mov [com1], dx
        add dx, 1
        in al, dx
        mov si, name_ier
        call print_byte_line
        mov dx, [com1]
        add dx, 3
        in al, dx
        mov [lcr], al
        mov si, name_lcr
        call print_byte_line
        mov dx, [com1]
        add dx, 4
        in al, dx
        mov si, name_mcr
        call print_byte_line
        ; The divisor latch, DLAB set for the two reads and LCR put back.
        mov dx, [com1]
        add dx, 3
        mov al, [lcr]
        or al, 0x80
        out dx, al
        mov dx, [com1]
        in al, dx
        mov [dll], al
        inc dx
        in al, dx
        mov [dlm], al
        mov dx, [com1]
        add dx, 3
        mov al, [lcr]
        out dx, al
        mov si, name_dll
        mov al, [dll]
        call print_byte_line
        mov si, name_dlm
        mov al, [dlm]
        call print_byte_line
.done:
        mov ax, 0x4C00
        int 0x21

; SI: a "$"-terminated name; AL: the value.
print_byte_line:
        push ax
        call print_name
        pop ax
        call print_byte
        jmp new_line

; SI: the name; ES:BX: the vector.
print_vector_line:
        call print_name
        mov ax, es
        call print_word
        mov dl, ':'
        call put_char
        mov ax, bx
        call print_word
        push cs
        pop es
        jmp new_line

print_name:
        mov dx, si
        mov ah, 0x09
        int 0x21
        ret

print_word:
        push ax
        mov al, ah
        call print_byte
        pop ax
print_byte:
        push ax
        shr al, 4
        call print_digit
        pop ax
print_digit:
        push ax
        and al, 0x0F
        add al, '0'
        cmp al, '9'
        jbe .put
        add al, 'A' - '9' - 1
.put:   mov dl, al
        call put_char
        pop ax
        ret

put_char:
        push ax
        mov ah, 0x02
        int 0x21
        pop ax
        ret

new_line:
        mov dl, 13
        call put_char
        mov dl, 10
        jmp put_char

name_break:  db "break=$"
name_int1b:  db "int1b=$"
name_int23:  db "int23=$"
name_table:  db "bios_ports=$"
name_memory: db "memory_kb=$"
name_ier:    db "com1_ier=$"
name_lcr:    db "com1_lcr=$"
name_mcr:    db "com1_mcr=$"
name_dll:    db "com1_dll=$"
name_dlm:    db "com1_dlm=$"

com1:   dw 0
lcr:    db 0
dll:    db 0
dlm:    db 0
table:  times 8 dw 0
