; KTR5: programs, reads and verifies the board's external code memory (a
; 28C256 at 0x8000-0xFFFF) on a fast line: 31250, 62500 or 125000 baud.
;
; Conversation. The PC sends the first 0xFF at 7812.5 baud, so the boot ROM
; keeps that speed, and downloads this loader at it (each byte echoed).
;   PC -> a BAUD value: 0x02 (31250), 0x01 (62500) or 0x00 (125000)
;   board -> the same byte, still at 7812.5; then both sides switch
;   PC -> 0x55 at the new speed          board -> 0xAA, BPROT, CONFIG
; A line that runs at another speed on one side garbles these (alternate
; bits show a few percent off). A loader that hears anything but 0x55 stops
; for good, answering nothing: the PC tells the user, and the next command
; starts from a reset.
;
; Then packets. The first byte is the packet's length, which says what it is:
;   write: 0x45, address high, address low, 64 data bytes, c1, c2
;          board -> s1, s2 of the 64 bytes the memory holds after the page
;          write: a page that did not take shows as a wrong check
;   read:  0x05, address high, address low, c1, c2
;          board -> the 64 bytes from the address, s1, s2 of them
; The checks are Fletcher-16 (s1 += byte, then s2 += s1, modulo 255 by
; end-around carry): a CRC would not fit in the 160 E cycles a byte takes
; at 125000 baud. The PC's sums start from 0, and its c1 and c2 bring both
; over the whole packet to 0 modulo 255; the board's start from the
; address, s1 its high byte and s2 its low byte. A packet that fails its check, or whose
; address is below 0x8000, is not carried out: it is answered with two
; bytes, the check of its own bytes as they came, which no memory page
; matches but by chance. A first byte that is neither length is dropped: a
; PC that lost its place sends 0x00 until every packet begun is complete
; and refused, and waits for the line to go quiet.
;
; The PC may send packets ahead of the answers (several in flight): every
; byte that arrives goes into a buffer in the board's RAM, taken from the
; receiver at least every 110 E cycles whatever the loader does, page loads
; included. A page write runs while the next packets arrive; its answer
; leaves once the write cycle is over, before anything later is answered.
; A write is answered without waiting for the next packet: a loader with
; nothing left to take finishes the pending page. The buffer starts over
; each time the loader has taken all of it; the PC lets that happen (waits
; for every answer) before it has sent 24 KiB.

        .include "hc11.inc"

PAGE    = 64                    ; bytes per block and per 28C256 page
CMD_WRITE = 3+PAGE+2            ; the packet's length in bytes
CMD_READ  = 3+2

; In the board's RAM once the bus is open: what the line brings, up to
; 0x7FFF, and the stack below it.
BUF      = 0x2000
STACK    = 0x1fff

; Y is where the next byte from the line goes: only poll moves it. The
; buffer starts over whenever everything in it has been dealt with.

        .sect .text
        .globl _start
        ; The bus first: the buffer and the stack are in the board's RAM,
        ; every byte of the chip's own is code. Special bootstrap becomes
        ; special test mode, the boot ROM goes.
_start: ldaa #HP_TEST
        staa REGS+HPRIO
        lds #STACK
        ldy *rp

        ; The handshake. The BAUD value is echoed at 7812.5; the echo must
        ; be out (TC) before the speed changes under it.
        jsr *getc
        jsr *putc
        ldx #REGS
speed:  brclr SCSR,x #TC speed
        staa BAUD,x
        jsr *getc
        cmpa #0x55
stuck:  bne stuck
        coma
        jsr *putc
        ; An E part has BPROT (0x1F out of reset), an A part reads 0 there;
        ; with CONFIG the PC can tell what hides code memory.
        ldaa REGS+BPROT
        jsr *putc
        ldaa REGS+CONFIG
        jsr *putc

        ; With nothing to take, the buffer starts over and the page written
        ; last is answered. One call in the loop, so that it stores the same
        ; return address on each pass: a board can tell the loader waits.
command:
        cpy *rp
        bne have
idle:   ldy #BUF
        sty *rp
        jsr *finish             ; polls the receiver too
        cpy *rp
        beq idle
have:   jsr *getc
        dex                     ; getc leaves X one past the byte
        stx *pkt
        cmpa #CMD_READ
        beq packet
        cmpa #CMD_WRITE
        bne command             ; debris, or the PC finding its place again
packet: staa *count
        staa *s1                ; the sums after the first byte, from 0
        staa *s2
        bra took
take:   jsr *getc
        jsr *sum
took:
        dec count
        bne take
        ; The check bytes make both sums 0 modulo 255, which they show as
        ; 0xFF (a sum that has been non-zero never reads 0 again).
        ldx *s1
        inx
        bne bad
        jsr *finish              ; the previous page answers first
        ldx *pkt
        ldaa 0,x
        ldx 1,x
        bpl refuse              ; below 0x8000: RAM and registers
        cmpa #CMD_WRITE
        beq write
        inc wd
        bra reply
bad:    jsr *finish
refuse: ldx *pkt                ; the check of the packet as it came: never right
reply:  jsr *report
        bra command

        ; Load the page with the stack pointer walking the packet (PULA), so
        ; X addresses the memory and Y stays the line's: about 26 E a byte,
        ; far inside the part's 150 us between two loads. No interrupt is
        ; enabled, and the calls push only over bytes already taken.
write:  stx *wat
        lds *pkt
        ins
        ins
load:   pula
        staa 0,x
        pula
        staa 1,x
        inx
        inx
        jsr *poll
        xgdx
        bitb #PAGE-1
        xgdx
        bne load
        lds #STACK
        bra command

; Answers the page written last, if any, once its write cycle is over.
; Polling the data: while the part writes, every read returns status whose
; bit 6 toggles, so two reads that agree mean the cycle has ended (also on
; a worn page, whose last byte never reads as written). Uses A, B, X.
finish: ldx *wat
        bpl poll                ; no page at 0x8000 or above
        clr wat
finish1:
        jsr *poll
        ldaa 0,x
        cmpa 0,x
        bne finish1
        ; falls through

; Sends (wd set) the 64 bytes the memory holds from X, then their check,
; which starts from the address: an answer cannot pass for another block's.
; Uses A, B, X.
report: stx *s1                 ; the check starts from the address
report1:
        ldaa 0,x
        tst wd
        beq report2
        jsr *putc
report2:
        jsr *sum
        inx
        xgdx
        bitb #PAGE-1
        xgdx
        bne report1
        clr wd
        ldaa *s1
        jsr *putc
        ldaa *s2
        bra putc

; Adds A to the check (s1 += A, s2 += s1, modulo 255 by end-around carry),
; then polls. Uses A, B.
sum:    adda *s1
        adca #0
        staa *s1
        adda *s2
        adca #0
        staa *s2
        ; falls through

; Moves a byte the receiver holds, if any, into the buffer. Reading SCSR
; and then SCDR clears an overrun or framing flag too. Uses B.
poll:   ldab REGS+SCSR
        bitb #RDRF
        beq finish3
        ldab REGS+SCDR
        stab 0,y
        iny
finish3:
        rts

; The next byte from the buffer in A, X one past it. Uses B.
getc:   jsr *poll
        cpy *rp
        beq getc
        ldx *rp
        ldaa 0,x
        inx
        stx *rp
        rts

; Sends A as soon as the transmitter has room, taking in what arrives
; meanwhile. Keeps A. Uses B.
putc:   jsr *poll
        ldab REGS+SCSR
        bpl putc                ; TDRE
        staa REGS+SCDR
        rts

; Variables with a value from the download.
rp:     .word BUF               ; the next byte to take from the buffer
wat:    .word 0                 ; the page written last; below 0x8000: answered
wd:     .byte 0                 ; the answer carries the data

; The rest lies over the start-up code, which has run by the time they are
; first written.
s1      = _start                ; the check, s2 right after s1 (one LDD)
s2      = _start+1
pkt     = _start+2              ; where the packet being taken starts
count   = _start+4
