; LINGER.COM (test only): waits for two timer ticks (55 ms each). DOSBox
; ends the moment its batch does, and its nullmodem line puts what the
; emulated UART sent on the connection only as emulated time passes: the
; last byte of a card, which nothing waits for, would go with it.
        org 0x100
        cpu 386

        push 0x40
        pop es
        mov cx, 2
        sti
.tick:
        mov ax, [es:0x6C]
.wait:
        hlt
        cmp ax, [es:0x6C]
        je .wait
        loop .tick
        mov ax, 0x4C00
        int 0x21
