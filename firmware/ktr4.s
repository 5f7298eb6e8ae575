; KTR4: reads the board's external code memory back to the PC.
;
; Conversation after the bootstrap download (1200 baud):
;   the loader lets its last echo leave and switches to 9600 baud
;   PC -> 0x00                          board -> 0x00 (an A part), or 0x04
;                                       and CONFIG (an E part; fast.inc)
;   PC -> start high, start low, end high, end low
;   then for every block from start up to end, in steps of 64 bytes:
;   board -> address high, address low, the 64 bytes from that address;
;            the PC echoes each byte, and the next one leaves only after
;            the echo has arrived
;   PC -> 0x00 after the last echo releases the next block
;   board -> 0x00 after the 0x00 of the block that reaches end: every echo
;            of the range matched
; Then the loader waits for the next range; a start beyond end sends nothing.
;
; An echo that differs from the byte sent, or a block closed with anything
; but 0x00, means the line garbled a byte one way or the other: the loader
; stops sending for good (it still takes bytes and serves the watchdog), so
; the PC waits in vain for the next byte and tells the user, instead of
; keeping a wrong one.
;
; Waiting for every echo keeps at most one byte in flight each way, so the
; PC's receiver, however slow to answer, can never be overrun.

        .include "hc11.inc"

PAGE    = 64                    ; bytes per block

        .sect .text
        .globl _start
_start: lds #stack_top
        ldx #REGS
        .include "fast.inc"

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
        bne halt

        ; Done once end lies within this block. Testing before moving on keeps
        ; a block at 0xFFC0 from wrapping round to 0x0000.
        ldd *last
        subd *ptr
        cpd #PAGE
        blo done
        ldd *next
        std *ptr
        bra block
done:   clra
        jsr *putc
        bra range

; Sends A and waits for the PC's echo of it, which must be A. The byte
; before has come back, so the transmitter is free at once: no watchdog
; service on the way out (getc serves it), which saves 16 us an exchange.
xfer:   staa *sent
xfer1:  brclr SCSR,x #TDRE xfer1
        staa SCDR,x
        jsr *getc
        cmpa *sent
        bne halt
        rts

; The line lost or garbled a byte: send nothing more until reset.
halt:   jsr *getc
        bra halt

        .include "link.inc"

        .sect .bss
ptr:    .space 2                ; start of the block being sent
next:   .space 2                ; start of the block after it
last:   .space 2                ; last address asked for
sent:   .space 1                ; byte awaiting its echo
stack:  .space 8                ; deepest use: xfer -> halt -> getc -> cop
stack_top = . - 1
