; EBDASLOT.COM (test only): writes into the LPT4 slot of the BIOS data area
; (0040:000Eh) the segment right behind the memory INT 12h reports, which is
; where many later BIOSes keep their extended BIOS data area's segment.
        org 0x100
        cpu 386
        int 0x12
        shl ax, 6
        push 0x40
        pop es
        mov [es:0x0E], ax
        mov ax, 0x4C00
        int 0x21
