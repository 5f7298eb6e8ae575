; KTR4: reads the board's external code memory back to the PC.
;
; Conversation after the bootstrap download (1200 baud):
;   the loader lets its last echo leave and switches to 9600 baud
;   PC -> 0x00                          board -> 0x00
;   PC -> start high, start low, end high, end low
;   then for every block from start up to end, in steps of 64 bytes:
;   board -> address high, address low, the 64 bytes from that address;
;            the PC echoes each byte, and the next one leaves only after
;            the echo has arrived
;   PC -> 0x00 after the last echo releases the next block
; After the block that reaches end the loader waits for the next range; a
; start beyond end sends nothing.
;
; Waiting for every echo keeps at most one byte in flight each way, so the
; PC's receiver, however slow to answer, can never be overrun.

        .include "hc11.inc"

PAGE    = 64                    ; bytes per block

        .sect .text
        .globl _start
_start: lds #stack_top
        ldx #REGS
        jsr *fast

range:  jsr *getc
        staa *ptr
        jsr *getc
        staa *ptr+1
        jsr *getc
        staa *last
        jsr *getc
        staa *last+1
        ldd *last
        subd *ptr
        bcs range               ; start beyond end: nothing to send

block:  ldaa *ptr
        jsr *xfer
        ldaa *ptr+1
        jsr *xfer
        ldd *ptr
        addd #PAGE
        std *next
        ldy *ptr                ; Y walks the memory, X stays on the registers
data:   ldaa 0,y
        jsr *xfer
        iny
        cpy *next
        bne data
        jsr *getc               ; the PC's 0x00 that closes the block

        ; Done once end lies within this block. Testing before moving on keeps
        ; a block at 0xFFC0 from wrapping round to 0x0000.
        ldd *last
        subd *ptr
        cpd #PAGE
        blo range
        ldd *next
        std *ptr
        bra block

; Sends A and waits for the PC's echo of it (its value is not needed).
xfer:   jsr *putc
        bra getc

        .include "fast.inc"
        .include "link.inc"

        .sect .bss
ptr:    .space 2                ; start of the block being sent
next:   .space 2                ; start of the block after it
last:   .space 2                ; last address asked for
stack:  .space 8                ; deepest use: fast -> putc -> cop
stack_top = . - 1
