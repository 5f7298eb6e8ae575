; KTR5: programs, reads and verifies the board's external code memory (a
; 28C256 at 0x8000-0xFFFF) on a fast line: 31250, 62500 or 125000 baud.
; Two stages: the boot ROM takes the first 256 bytes of KTR5.DAT into the
; chip's RAM (stage 1); stage 1 takes the rest (stage 2) into the board's
; RAM at 0x1300 and runs it once its check has passed.
;
; The check. Every frame either way ends in a CRC-16 (polynomial 0x1021,
; from 0xFFFF, sent high byte first) and two marks, 0xB5 0x5B. The CRC
; catches every 1, 2 or 3 flipped bits at these lengths (distance 4 up to
; 32751 bits), every odd count, every burst up to 16 bits, so any one byte
; changed (0x00 for a broken frame too) and two neighbours swapped. A byte
; lost or doubled moves the marks: a lost one pulls in the next frame's first
; byte (a length, a status or the filler 0x00, never 0x5B), a doubled one
; leaves the CRC's low byte or 0xB5 where 0x5B belongs. A Fletcher sum
; would be cheaper but lets whole classes through; the CRC costs 33 E a byte
; by two 256-byte tables that stage 1 builds in the board's RAM.
;
; Conversation. The PC sends the first 0xFF at 7812.5 baud, so the boot ROM
; keeps that speed, and downloads stage 1 at it (each byte echoed).
;   PC -> a BAUD value: 0x02 (31250), 0x01 (62500) or 0x00 (125000)
;   board -> the same byte, still at 7812.5; then both sides switch
;   PC -> 0x55 at the new speed
; A loader that hears anything but 0x55 stops for good, answering nothing:
; it has not opened the bus, so a garbled download cannot reach the code
; memory through it. Then the bus, the tables, and
;   board -> 0xAA, PACTL, CONFIG, check, marks          (the chip report)
;   PC -> 0x5A, stage 2, check, marks
;   board -> 'O' (0x4F), check, marks: stage 2 runs
;            'C' (0x43), check, marks: refused, stage 1 waits for 0x5A
;
; Then packets. The first byte is the packet's length, which says what it is:
;   write: 0x47, address high, address low, 64 data bytes, check, marks
;   read:  0x07, address high, address low, check, marks
; Every packet gets one answer, in order, status first:
;   'W' (0x57), address, check, marks: written and read back as sent; the
;       check covers 'W', the address and the 64 bytes the page holds
;   'S' (0x53), address, check, marks: not written, the page held these
;       64 bytes already; the check covers 'S', the address and the page
;   'N' (0x4E), address, check, marks: written, but the page reads back
;       otherwise (a worn or protected part)
;   'R' (0x52), address, 64 bytes, check, marks: read
;   'C' (0x43), address as it came, check, marks: refused for its check
;   'A' (0x41), address, check, marks: refused for its address (below
;       0x8000, or not a block's start)
; A short answer's check covers its first three bytes ('W' and 'S' also the
; page).
; A first byte that is neither length is dropped: a PC that lost its place
; sends 0x00 until every packet begun is complete and refused, and waits
; for the line to go quiet.
;
; Every byte that arrives goes into a buffer in the board's RAM (0x2000-
; 0x7FFF), taken from the receiver at least every 155 E cycles whatever the
; loader does (a byte takes 160); a byte that finds it full is dropped, so
; nothing from the line lands anywhere else. The buffer starts over when
; everything in it is taken and answered. A page loads only from a packet
; that passed its check, and only when the code memory does not hold those
; bytes already: compared once the page before has ended its write cycle, so
; the part answers with its contents, not its status. A written page is
; read back once its write cycle is over, polled from 200 us after its last
; byte (a part read inside its byte-load window may show the old contents).
; Its answer goes out while the next page writes.

        .include "hc11.inc"

TCNT     = 0x0e
TMSK2    = 0x24
PAGE     = 64
PK_WRITE = 3+PAGE+4
PK_READ  = 3+4
ST_WRITTEN  = 0x57
ST_SKIPPED  = 0x53
ST_NOTTAKEN = 0x4e
ST_READ     = 0x52
ST_CHECK    = 0x43
ST_ADDR     = 0x41
ST_OK       = 0x4f
S2_START    = 0x5a
MARKS    = 0xb55b
POLY     = 0x1021
BUF      = 0x2000
BUFEND   = 0x8000
TH       = 0x1100               ; the CRC's table: high bytes
TL       = 0x1200               ; low bytes
STACK    = 0x17ff               ; below what an E2's EEPROM may cover (x800)
LOADWAIT = 400                  ; 200 us in E cycles (TCNT counts E)

; A written page's answer check from its packet's: the two cover the same
; bytes but the first ('W' for the length), and a CRC is linear, so they
; differ by the CRC from 0 of 0x57^0x47 followed by 66 zeros.
KWRITTEN = 0x74a1
KSKIPPED = 0x2d81               ; the same for 'S': 0x53^0x47

; Direct-page variables. Stage 1's past its code (the linker keeps it
; below 0xF0; its stack is the last two bytes until the bus is open).
tp      = 0xf0                  ; TH's page, then the index
tq      = 0xf2                  ; TL's page, then the index
fe      = 0xf4                  ; a frame's end
cnt     = 0xf6
rep     = 0xf7                  ; a short frame, 7 bytes
; Stage 2's over stage 1's handshake, which has run by then.
wp      = 0x00                  ; where the next byte from the line goes
rp      = 0x02                  ; the next byte to take
pkt     = 0x04                  ; the packet being taken
pend    = 0x06                  ; one past its end
wat     = 0x08                  ; the page written last; below 0x8000: none
wpk     = 0x0a                  ; its 64 bytes in the buffer
tload   = 0x0c                  ; TCNT at its last byte
ack     = 0x0e                  ; the answer's check: 'W' (if it reads back right) or 'S'
wa      = 0x10                  ; the page answered next
wst     = 0x12                  ; its status; 0: nothing owed

; ---------------------------------------------------------------- stage 1
        .sect .text
        .globl _start
_start: lds #0xff
        jsr *getc
        jsr *putc
hs1:    ldab REGS+SCSR          ; the echo out before the speed changes
        bitb #TC
        beq hs1
        staa REGS+BAUD
        jsr *getc
        cmpa #0x55
stuck:  bne stuck
        ; The handshake passed: the bus. Special bootstrap becomes special
        ; test mode, the boot ROM goes (0xBF40-0xBFFF is code memory then).
        ldaa #HP_TEST
        staa REGS+HPRIO
        lds #STACK
        ; The tables: T[i] is the CRC of i shifted through eight times;
        ; tp's low byte counts i.
        ldd #(TH&0xff00)|(TL>>8)
        staa *tp
        stab *tq
        clr *tp+1
gen:    ldaa *tp+1
        clrb
        ldx #8
gen1:   lsld
        bcc gen2
        eora #POLY>>8
        eorb #POLY&0xff
gen2:   dex
        bne gen1
        ldx *tp
        staa 0,x
        ldaa *tp+1
        staa *tq+1
        ldx *tq
        stab 0,x
        inc *tp+1
        bne gen
        ; The chip report: PACTL with I4/O5 set, as read back, tells an E
        ; part (0x04) from an A part, which has no such bit (0x00); with
        ; CONFIG the PC can tell what hides code memory.
        ldaa #0xaa
        staa *rep
        ldaa #I4O5
        staa REGS+PACTL
        ldaa REGS+PACTL
        staa *rep+1
        ldaa REGS+CONFIG
        staa *rep+2
        ldab #3
        jsr *frame
        ; Stage 2, whole before it is checked: nothing else is on the line.
s2:     jsr *getc
        cmpa #S2_START
        bne s2
        ldx #stage2
s2a:    jsr *getc
        staa 0,x
        inx
        cpx #s2end+4
        bne s2a
        ldx #stage2
        ldd #0xffff
s2b:    jsr *crc1
        cpx #s2end+2
        bne s2b
        subd #0                 ; over its own check the CRC comes out 0
        bne s2c
        ldd 0,x
        cpd #MARKS
        bne s2c
        ldaa #ST_OK
        bsr answer1
        jmp stage2
s2c:    ldaa #ST_CHECK
        bsr answer1
        bra s2

answer1:
        staa *rep
        ldab #1
        ; falls through

; Sends the B bytes at rep, their check and the marks.
frame:  ldx #rep
        stab *cnt
        ldd #0xffff
fr1:    jsr *crc1
        dec *cnt
        bne fr1
        std 0,x
        ldd #MARKS
        std 2,x
        ldab #4
        abx
        stx *fe
        ldx #rep
fr2:    ldaa 0,x
        jsr *putc
        inx
        cpx *fe
        bne fr2
        rts

; The CRC in D taken on over the byte at X, X past it. Uses Y.
crc1:   eora 0,x
        inx
        staa *tp+1
        staa *tq+1
        ldy *tp
        tba
        eora 0,y
        ldy *tq
        ldab 0,y
        rts

; The next byte from the line in A. Uses B.
getc:   ldab REGS+SCSR
        bitb #RDRF
        beq getc
        ldaa REGS+SCDR
        rts

; Sends A once the transmitter has room.
putc:   tst REGS+SCSR           ; TDRE
        bpl putc
        staa REGS+SCDR
        rts

; ---------------------------------------------------------------- stage 2
; One step of the CRC in D over the byte at Y, Y past it: 33 E.
        .macro crcy
        eora 0,y
        iny
        staa *tp+1
        staa *tq+1
        ldx *tp
        tba
        eora 0,x
        ldx *tq
        ldab 0,x
        .endm

        .section .stage2,"ax"
stage2: clr REGS+TMSK2          ; TCNT counts E (special modes may set it)
        ldx #BUF
        stx *wp
        stx *rp
        clr *wat
        clr *wst

        ; With nothing to take, the page written last is answered; once
        ; everything is taken and answered the buffer starts over. Only
        ; then one call in the loop, so that it stores the same return
        ; address on each pass: a board can tell the loader waits.
idle:   jsr poll
        ldx *wat
        bmi idlef
        ldab *wst
        bne idlea
        ldx *rp
        cpx *wp
        bne next
        ldx #BUF
        stx *rp
        stx *wp
        bra idle
idlef:  jsr finish
idlea:  jsr sendack
        bra idle
next:   jsr poll
        ldx *rp
        ldab 0,x
        inx
        stx *rp
        cmpb #PK_WRITE
        beq packet
        cmpb #PK_READ
        bne idle                ; debris, or the PC finding its place again
packet: dex
        stx *pkt
        abx
        cpx #BUFEND
        bhi idle                ; could never be whole: its first byte was debris
        stx *pend
        ; Until all of it is in, the page before finishes and answers.
wait:   ldx *wp
        cpx *pend
        bhs whole
        jsr finish
        jsr sendack
        jsr poll
        bra wait
whole:  jsr poll                ; a long way from the last
        ldx *pend
        stx *rp
        dex
        dex
        stx *fe                 ; the marks
        ldy *pkt
        ldd #0xffff
        crcy                    ; the length, then two at a time
        jsr poll
check:  crcy
        crcy
        jsr poll
        cpy *fe
        bne check
        subd #0
        bne refuse
        ldd 0,y
        cpd #MARKS
        bne refuse
        jsr poll
        ldx *pkt
        ldd 1,x
        bpl badadr              ; RAM and registers
        bitb #PAGE-1
        bne badadr              ; a load would run over two pages
        ldaa 0,x
        cmpa #PK_WRITE
        beq write

        ; A read: 'R', the address, 64 bytes and the check, at the line's
        ; pace, after everything before it.
read:   jsr finish
        jsr sendack
        ldab #ST_READ
        jsr hdr
        ldy *pkt
        ldy 1,y
rd:     pshb
        ldab 0,y
        jsr putb
        pulb
        crcy
        xgdy                    ; Z at the block's end
        bitb #PAGE-1
        xgdy
        bne rd
        jmp tail

refuse: ldab #ST_CHECK
        bra short
badadr: ldab #ST_ADDR
short:  pshb
        jsr finish
        jsr sendack
        pulb
        jsr hdr
        jmp tail

        ; A write: the page before must be done before this one loads; this
        ; one's answer then goes out while it writes. A page the code memory
        ; holds already is not written.
write:  jsr finish
        ldy *pkt
        ldx 1,y
        iny
        iny
        iny
        jsr same
        beq skip
        jsr poll                ; a difference ends the compare between looks
        ldy *pkt
        ldx 1,y
        stx *wat
        iny
        iny
        iny
        sty *wpk
        ldaa #PAGE/8
        staa *cnt
load:   jsr poll
        ldd 0,y                 ; 11 E a byte, far inside the 150 us
        std 0,x                 ; between two loads
        ldd 2,y
        std 2,x
        ldd 4,y
        std 4,x
        ldd 6,y
        std 6,x
        ldab #8
        abx
        aby
        dec *cnt
        bne load
        jsr poll
        ldd REGS+TCNT
        std *tload
        ; If the page reads back as sent, its answer's check is the
        ; packet's with the first byte 'W' for the length.
        ldd 0,y
        eora #KWRITTEN>>8
        eorb #KWRITTEN&0xff
        pshb
        psha
        jsr sendack             ; the page before
        pula
        pulb
        std *ack
        jmp idle1

        ; Its answer is owed as a written page's would be, its check the
        ; packet's with 'S' for the length; Y is at that check.
skip:   ldd 0,y
        eora #KSKIPPED>>8
        eorb #KSKIPPED&0xff
        pshb
        psha
        jsr sendack             ; the page before
        pula
        pulb
        std *ack
        ldx *pkt
        ldd 1,x
        std *wa
        ldab #ST_SKIPPED
        stab *wst
        jmp idle1

; After a packet: the next one if it is there, else idle.
idle1:  ldx *rp
        cpx *wp
        beq idle2
        jmp next
idle2:  jmp idle

; Sends B and the packet's address, and leaves their CRC in D.
hdr:    stab *rep
        jsr putb
        ldx *pkt
        ldd 1,x
        std *rep+1
        tab
        jsr putb
        ldab *rep+2
        jsr putb
        ldy #rep
        ldd #0xffff
        crcy
        jsr poll
        crcy
        crcy
        jmp poll

; Sends the check in D and the marks, then takes the next packet.
tail:   jsr putb2
        ldd #MARKS
        jsr putb2
        jmp idle1

; Once the page written last has ended its write cycle: polled from 200 us
; after its last byte; then two reads that agree end the cycle (also on a
; worn page, whose last byte never reads as written). Then the page against
; the packet it came from: its status is owed.
finish: ldx *wat
        bpl fin9
fin1:   jsr poll
        ldd REGS+TCNT
        subd *tload
        cpd #LOADWAIT
        blo fin1
fin2:   jsr poll
        ldaa 0,x
        cmpa 0,x
        bne fin2
        ldy *wpk
        jsr same
        bne fin5
        ldab #ST_WRITTEN
        bra fin6
fin5:   ldab #ST_NOTTAKEN
fin6:   stab *wst
        ldd *wat
        std *wa
        clr *wat
fin9:   rts

; Z set when the 64 bytes at X are those at Y; X and Y past the last pair
; compared. Uses D.
same:   jsr poll
        ldab #PAGE/8
        stab *cnt
sm1:    ldd 0,x
        cpd 0,y
        bne sm9
        ldd 2,x
        cpd 2,y
        bne sm9
        ldd 4,x
        cpd 4,y
        bne sm9
        ldd 6,x
        cpd 6,y
        bne sm9
        ldab #8
        abx
        aby
        jsr poll
        dec *cnt
        bne sm1
sm9:    rts

; Sends the status owed for the page written or skipped last, if any.
sa9:    rts
sendack:
        ldab *wst
        beq sa9
        clr *wst
        stab *rep
        jsr putb
        ldd *wa
        std *rep+1
        tab
        jsr putb
        ldab *rep+2
        jsr putb
        ldab *rep
        cmpb #ST_NOTTAKEN
        beq sa1
        ldd *ack
        bra sa2
sa1:    ldy #rep
        ldd #0xffff
        crcy
        jsr poll
        crcy
        crcy
sa2:    jsr putb2
        ldd #MARKS
        ; falls through

; Sends A, then B.
putb2:  psha
        pshb
        tab
        jsr putb
        pulb
        pula
        ; falls through

; Sends B as soon as the transmitter has room, taking in what arrives
; meanwhile. Keeps A, B, X, Y.
putb:   jsr poll
        tst REGS+SCSR           ; TDRE
        bpl putb
        stab REGS+SCDR
        rts

; Moves a byte the receiver holds, if any, into the buffer; a full buffer
; drops it. Reading SCSR and then SCDR clears an overrun or framing flag
; too. Keeps A, B, X, Y. No path goes 155 E between two looks at RDRF
; (the read loop is the longest).
poll:   psha
        ldaa REGS+SCSR
        bita #RDRF
        beq poll9
        pshx
        ldaa REGS+SCDR
        ldx *wp
        cpx #BUFEND
        beq poll8
        staa 0,x
        inx
        stx *wp
poll8:  pulx
poll9:  pula
        rts
s2end:
