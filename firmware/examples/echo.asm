; A first program for the board's code memory: after reset it greets on the
; serial line at 9600 baud, then sends back every character it receives,
; letters in upper case, so the terminal shows that the board is alive.
;
; Program it with Tools > Program Code Memory, set the board's jumper to run
; and reset it: the chip starts in normal expanded mode at the reset vector.

        .include "hc11.inc"

SCCR2   = 0x2d
TE_RE   = 0x0c                  ; transmitter and receiver on
STACK   = 0x00ff                ; top of the internal RAM

        .sect .text
        .globl _start
_start: lds #STACK
        ldx #REGS
        ldaa #BAUD9600
        staa BAUD,x
        ldaa #TE_RE
        staa SCCR2,x
        ldy #greeting
say:    ldaa 0,y
        beq echo
        bsr putc
        iny
        bra say

echo:   bsr cop                 ; harmless when the watchdog is off
        brclr SCSR,x #RDRF echo
        ldaa SCDR,x
        cmpa #'a
        blo send
        cmpa #'z
        bhi send
        suba #0x20
send:   bsr putc
        bra echo

putc:   brclr SCSR,x #TDRE putc
        staa SCDR,x
        rts

cop:    ldab #0x55
        stab COPRST,x
        comb
        stab COPRST,x
        rts

greeting:
        .ascii "Hello from the 68HC11. Type something:"
        .byte 13, 10, 0

; Illegal opcode, watchdog, clock monitor and reset all restart the program.
        .section .vectors, "a"
        .word _start, _start, _start, _start
