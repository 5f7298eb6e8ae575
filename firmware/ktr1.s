; KTR1: reads and sets the chip's CONFIG register.
;
; Conversation after the bootstrap download, staying at 1200 baud:
;   board -> the CONFIG value, then 0xFF minus it
;   PC -> the new value, then 0xFF minus it (or nothing: the user cancelled)
;   board -> the new value once it is written, when the two bytes agreed;
;            0xFF minus the first byte, with CONFIG left alone, when they did
;            not (the line garbled one of them)
; Then the loader idles, serving the watchdog, until the board is reset.
; Each value travels with its complement so that a byte the line garbled
; is seen at its receiver: a CONFIG value must never be shown or written
; wrong.
;
; CONFIG is an EEPROM cell whose value the chip copies into the register at
; reset, so reads give the value the chip runs with and a new value takes
; effect at the next reset. When the new value differs, the cell is erased
; and programmed with the full programming time each. Bits 7..4 are kept as
; they are: the PC only offers bits 3..0, A parts read the upper bits as 0
; anyway, and on parts that use them they place the EEPROM, which a change
; of the four option bits must not move.

        .include "hc11.inc"

        .sect .text
        .globl _start
_start: lds #stack_top
        ldx #REGS
        clr BPROT,x             ; E parts: PTCON protects CONFIG (no such
                                ; register on A parts, the write goes nowhere)
        ldaa CONFIG,x
        jsr *putc
        coma
        jsr *putc
        jsr *getc
        staa *new
        jsr *getc
        coma
        cmpa *new
        bne refuse              ; the pair disagrees: write nothing
        anda #0x0f
        ldab CONFIG,x
        andb #0xf0
        aba                     ; new option bits, old upper bits
        cmpa CONFIG,x
        beq done                ; nothing to change: spare the cell a cycle
        ldy #REGS+CONFIG
        ldab #PP_BYTEERASE      ; this byte only: a bulk erase addressed to
        jsr *eeop               ; CONFIG may take the EEPROM array with it
        cmpa #0xff
        beq done                ; erased is all ones already
        ldab #PP_PROGRAM
        jsr *eeop
done:   ldaa *new
        bra answer
refuse: ldaa *new
        coma
answer: jsr *putc

idle:   jsr *cop
        bra idle

        .include "eeprom.inc"
        .include "link.inc"

        .sect .bss
new:    .space 1                ; the value the PC sent
stack:  .space 8                ; deepest use: eeop -> wait10 (Y) -> cop
stack_top = . - 1
