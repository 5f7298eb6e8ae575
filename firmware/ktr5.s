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
; The checks are Fletcher-16 sums: s1 += byte modulo 256, then s2 += s1
; modulo 255 by end-around carry. A CRC would not fit in the 160 E cycles a
; byte takes at 125000 baud. s1 modulo 256 shows any one spoiled byte,
; 0x00 for 0xFF too (modulo 255 the same, and what a PC's driver hands on
; for a broken frame); s2 modulo 255 shows most pairs that cancel in s1.
; The PC's sums start from 0, and its c1 and c2 bring them over the whole
; packet to 0xFF (s1) and 0 modulo 255 (s2); the board's start from the
; address, s1 its low byte and s2 its high byte. A packet that fails its
; check, or whose address is below 0x8000 (for a write, not a page's
; start), is not carried out: it is answered with two bytes, the check of
; the packet as it came (0xFF, 0xFF for one that passed it), which no
; block's answer matches but by chance. A first byte that is neither length is dropped: a
; PC that lost its place sends 0x00 until every packet begun is complete
; and refused, and waits for the line to go quiet.
;
; The PC may send packets ahead of the answers (several in flight): every
; byte that arrives goes into a buffer in the board's RAM, taken from the
; receiver at least every 130 E cycles whatever the loader does, page loads
; included (a byte takes 160). A packet is taken once all of it is in. A
; page write runs while the next packets arrive and are checked; once the
; write cycle is over the page is read back and answered, before anything
; later is answered, and the next page loads: the memory is busy with
; nothing else, which sets the pace. A write is answered without waiting
; for the next packet: a loader with nothing left to take finishes the
; pending page. The buffer starts over each time the loader has taken all
; of it; the PC lets that happen (waits for every answer) before it has
; sent 24 KiB.

        .include "hc11.inc"

PAGE    = 64                    ; bytes per block and per 28C256 page
CMD_WRITE = 3+PAGE+2            ; the packet's length in bytes
CMD_READ  = 3+2
BUF      = 0x2000               ; what the line brings, up to 0x7FFF

; Y is where the next byte from the line goes: only poll moves it. The stack
; lies below the buffer, or in a packet already taken. The checks live in
; B (s1) and A (s2) while they are made.

        .sect .text
        .globl _start
        ; The bus first: the buffer and the stack are in the board's RAM,
        ; every byte of the chip's own is code. Special bootstrap becomes
        ; special test mode, the boot ROM goes.
_start: ldaa #HP_TEST
        staa REGS+HPRIO
        ldy #BUF
        tys

        ; The handshake. The BAUD value is echoed at 7812.5; the echo must
        ; be out (TC) before the speed changes under it.
        jsr *getc
        jsr *putb
        ldx #REGS
speed:  brclr SCSR,x #TC speed
        stab BAUD,x
        jsr *getc
        cmpb #0x55
stuck:  bne stuck
        comb
        jsr *putb
        ; An E part has BPROT (0x1F out of reset), an A part reads 0 there;
        ; with CONFIG the PC can tell what hides code memory.
        ldab REGS+BPROT
        ldaa REGS+CONFIG
        jsr *send

        ; With nothing to take, the buffer starts over (the stack too: a
        ; page load leaves it in the packet) and the page written last is
        ; answered. One call in the loop, so that it stores the same return
        ; address on each pass: a board can tell the loader waits.
idle:   ldy #BUF
        sty *rp
        tys
        jsr *finish             ; polls the receiver too
command:
        cpy *rp
        beq idle
        jsr *getc               ; B, X one past it
        tba
        anda #0xff-(CMD_WRITE-CMD_READ)
        cmpa #CMD_READ
        bne command             ; debris, or the PC finding its place again
packet: pshx
        dex
        stx *pkt
        abx
        dex
        stx *rp
        tba
        jsr *getc               ; taken once all of it is in
        tab
        pulx
        ; The sums after the first byte, from 0, are that byte (A = B); the
        ; 68 or 4 bytes after it go four at a time.
take:   jsr *sum4
        cpx *rp
        bne take
        std *sums
        jsr *finish             ; the previous page answers first
        ; The check bytes bring s1 to 0xFF and s2 to 0 modulo 255, which it
        ; shows as 0xFF (a sum that has been non-zero never reads 0 again).
        ldx *sums
        inx
        bne refuse
        ldx *pkt
        ldd 1,x                 ; the address: where the answer's check starts
        bpl refuse              ; below 0x8000: RAM and registers
        brset 0,x #CMD_WRITE-CMD_READ write
        ldx 1,x
report: pshb                    ; at the line's pace
        ldab 0,x
        jsr *putb
        pulb
        jsr *sum1
        bne report
        bra answer
        ; The check of the packet as it came: never right (0xFF, 0xFF for
        ; one refused for its address, which no block's check is but by
        ; chance).
refuse: ldd *sums
answer: jsr *send
        bra command

        ; Load the page with the stack pointer walking the packet (PULA,
        ; PULB), so X addresses the memory and Y stays the line's: 12 E a
        ; byte, far inside the part's 150 us between two loads. No interrupt
        ; is enabled, and the calls push only over bytes already taken.
write:  lds *pkt
        pulx
        jsr *poll               ; a long way since the last
        bne refuse              ; not a page's start: it would never end
        stx *wat
load:   pula
        pulb
        std 0,x
        pula
        pulb
        std 2,x
        pula
        pulb
        std 4,x
        pula
        pulb
        std 6,x
        ldab #8
        abx
        jsr *poll
        bne load
        bra command

; Answers the page written last, if any, once its write cycle is over.
; Polling the data: while the part writes, every read returns status whose
; bit 6 toggles, so two reads that agree mean the cycle has ended (also on
; a worn page, whose last byte never reads as written). Then the check of
; the 64 bytes it holds, which starts from the address (s1 its low byte,
; s2 its high byte): an answer cannot pass for another block's. The next
; page cannot load before: 20 E a byte.
finish: ldx *wat
        bpl poll                ; no page at 0x8000 or above
finish1:
        jsr *poll
        ldaa 0,x
        cmpa 0,x
        bne finish1
        ldd *wat
        sts *wat                ; answered: the stack is below 0x8000
check:  jsr *sum4
        bne check
        ; falls through

; Sends the check: B (s1), then A (s2).
send:   jsr *putb
        tab
        bra putb

; Adds four bytes from X to the check (s1 += byte modulo 256, then s2 +=
; s1 modulo 255 by end-around carry), X past them, then polls. Keeps A, B.
sum4:   addb 0,x
        aba
        adca #0
        inx
        addb 0,x
        aba
        adca #0
        inx
        addb 0,x
        aba
        adca #0
        inx
sum1:   addb 0,x                ; one byte
        aba
        adca #0
        inx
        ; falls through

; Moves a byte the receiver holds, if any, into the buffer. Reading SCSR
; and then SCDR clears an overrun or framing flag too. Keeps A, B and X;
; Z set when X is at a block's start, which ends the loops over a block.
; Every byte that arrives is taken in time: no path goes 130 E without a
; call here, and a byte takes 160 at 125000 baud.
poll:   pshb
        ldab REGS+SCSR
        bitb #RDRF
        beq poll1
        ldab REGS+SCDR
        stab 0,y
        iny
poll1:  pulb
        xgdx
        bitb #PAGE-1
        xgdx
        rts

; Waits until the buffer holds the byte at rp, then takes it: B, X one
; past it.
getc:   jsr *poll
        cpy *rp
        bls getc
        ldx *rp
        ldab 0,x
        inx
        stx *rp
        rts

; Sends B as soon as the transmitter has room, taking in what arrives
; meanwhile. Keeps A and B.
putb:   jsr *poll
        tst REGS+SCSR
        bpl putb                ; TDRE
        stab REGS+SCDR
        rts

; The variables lie over the start-up code, which has run by the time
; they are first written. Two are read first: rp over the operand of
; LDY #BUF, wat over bytes that read 0x103C (nothing owed).
sums    = _start                ; a packet's check as it came (s2, s1)
wat     = _start+3              ; the page written last; below 0x8000: answered
rp      = _start+7              ; the next byte to take from the buffer
pkt     = _start+9              ; where the packet being taken starts
