; KTR2: programs the board's external code memory, a 28C256 page-write
; EEPROM, one 64-byte block at a time.
;
; Conversation after the bootstrap download (1200 baud):
;   the loader lets its last echo leave and switches to 9600 baud
;   PC -> 0x00                          board -> 0x00 (an A part), or 0x04
;                                       and CONFIG (an E part; fast.inc)
;   then for every block, for as long as the PC sends blocks:
;   PC -> address high, address low, 64 data bytes
;   board -> 0xFF minus the 8-bit sum of address high, address low and the
;            64 bytes read back from the memory after writing them
; A byte that did not take therefore shows at the PC as a wrong checksum.
; A block the loader must not write (it would land on the internal RAM that
; holds this loader, or on the register block) or that does not start on a
; 64-byte page is not written and gets the plain sum of what was received,
; which can never equal its own complement. Nothing ends the conversation:
; the loader serves blocks until the board is reset.
;
; The PC sends the next block only after the answer, so nothing arrives
; while the memory is busy and the receiver cannot overrun.

        .include "hc11.inc"

PAGE    = 64                    ; bytes per block and per 28C256 page

; Data polling gives up after about 25 ms, beyond the 10 ms worst-case write
; cycle: one pass is 28 E (ldaa 2, staa 4, coma 2, staa 4, ldaa 4, cba 2,
; beq 3, dey 4, bne 3), 1800 passes = 50,400 E.
POLL_PASSES = 1800

        .sect .text
        .globl _start
_start: lds #stack_top
        ldx #REGS
        .include "fast.inc"

block:  jsr *getc
        staa *addr
        jsr *getc
        staa *addr+1
        ldy #buf
recv:   jsr *getc
        staa 0,y
        iny
        cpy #buf+PAGE
        bne recv

        ldd *addr
        tsta
        beq refuse              ; 0x00xx: the internal RAM running this code
        cmpa #REGS>>8
        bne aligned
        cmpb #0x40
        blo refuse              ; 0x1000-0x103F: the registers
aligned:
        bitb #PAGE-1
        bne refuse              ; a page write would wrap inside its page

        ; Load the page in one tight loop, 21 E (10.5 us) a byte: the part
        ; starts its write cycle once 150 us pass without a new byte, so
        ; nothing else may happen between two bytes.
        ldx *addr
        ldy #buf
        ldab #PAGE
load:   ldaa 0,y
        staa 0,x
        inx
        iny
        decb
        bne load

        ; Data polling: while the part writes, the last byte loaded reads
        ; back with bit 7 inverted; it reads true once the cycle has ended.
        ; The watchdog is served through extended addresses: X points into
        ; the memory here.
        dex
        ldab *buf+PAGE-1
        ldy #POLL_PASSES
poll:   ldaa #0x55
        staa REGS+COPRST
        coma
        staa REGS+COPRST
        ldaa 0,x
        cba
        beq written
        dey
        bne poll
written:
        ldx *addr               ; sum what the memory holds now
        jsr *sum
        coma
        bra answer
refuse: ldx #buf                ; sum what was received, uncomplemented
        jsr *sum
answer: ldx #REGS
        jsr *putc
        bra block

; A = address high + address low + the 64 bytes at X (mod 256). Uses B.
sum:    ldaa *addr
        adda *addr+1
        ldab #PAGE
sum1:   adda 0,x
        inx
        decb
        bne sum1
        rts

        .include "link.inc"

        .sect .bss
addr:   .space 2                ; block address, high byte first
buf:    .space PAGE
stack:  .space 6                ; deepest use: getc -> cop, putc -> cop
stack_top = . - 1
