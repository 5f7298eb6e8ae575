; KTR3: reads, programs and erases the chip's internal EEPROM
; (0xB600-0xB7FF, 512 bytes).
;
; Conversation after the bootstrap download, staying at 1200 baud: commands
; of two bytes, 0xB6 and a code.
;   0xB6 0x01  read:    board -> the 512 bytes, 0xB600 first, then 0xFF
;                       minus their 8-bit sum, so a byte the line garbled
;                       shows at the PC
;   0xB6 0x02  program: 512 times PC -> a byte, board -> that byte as read
;                       back after programming it; the bytes go to 0xB600
;                       upward
;   0xB6 0x03  erase:   board -> one byte when all 512 bytes are erased
;                       (the AND of the array: 0xFF when it really is blank)
; Anything else is dropped and the loader waits for the next 0xB6. A second
; 0xB6 in the code position starts the command afresh.
; When no EEPROM answers at 0xB600 (CONFIG's EEON clear, or an E2, whose
; EEPROM lies elsewhere) the loader sends CONFIG once, unasked, right after
; the download and answers nothing after it: the PC learns why before it has
; read, programmed or erased anything. An A part with EEON set says nothing
; unasked, as it always has.
;
; A byte is erased before it is programmed only when it must be (a bit has
; to go from 0 to 1), and programmed only when it does not already hold the
; value: each operation costs 10 ms and wears the cell.

        .include "hc11.inc"

EEON    = 0x01                  ; CONFIG: the EEPROM is in the map
RAM_TOP = 0x01ff                ; last RAM byte of a 512-byte part

        .sect .text
        .globl _start
_start: lds #stack_top
        ldx #REGS
        ldaa CONFIG,x
        bita #EEON
        beq report              ; EEPROM out of the map: B600-B7FF is empty
        ldab #I4O5
        stab PACTL,x
        andb PACTL,x
        beq command             ; an A part (no I4/O5, reads 0): EEPROM at
                                ; B600, and no BPROT to lift
        ; An E part (hc11.inc tells how). The E2 keeps its 2 KiB EEPROM
        ; where CONFIG bits 7..4 put it; they read 0 on the others, and on
        ; the E2 too when they place it at 0800, so its 256 bytes of RAM
        ; tell it from the E1 and E9 (512). The read-back compares with
        ; 0x55 and 0xAA: an empty address reads neither, whatever the bus
        ; last carried (the instruction's own bytes 0x01 0xFF).
        cmpa #0x10
        bhs report
        ldab #0x55
probe:  stab RAM_TOP
        cmpb RAM_TOP
        bne report
        comb                    ; 0x55 -> 0xAA (minus): once more
        bmi probe
        bra here
report: jsr *putc                ; A = CONFIG
away:   jsr *cop
        bra away
here:   clr BPROT,x             ; lift the block protection

command:
        jsr *getc
        cmpa #0xb6
        bne command
code:   jsr *getc
        cmpa #0xb6
        beq code                ; 0xB6 again: its code follows
        ldy #EEPROM
        cmpa #1
        beq read
        cmpa #2
        beq program
        cmpa #3
        bne command

        ; Erase: all 512 bytes in one operation, addressed to any byte of
        ; the array.
        ldab #PP_BULKERASE
        jsr *eeop
        ldaa #0xff
blank:  anda 0,y
        iny
        cpy #EEPROM_END
        bne blank
        jsr *putc
        bra command

read:   clr *sum
read1:  ldaa 0,y
        jsr *putc
        adda *sum
        staa *sum
        iny
        cpy #EEPROM_END
        bne read1
        coma
        jsr *putc
        bra command

program:
        jsr *getc
        staa *value
        ldab 0,y
        comb
        andb *value
        beq noerase             ; no bit has to rise: programming alone does
        ldab #PP_BYTEERASE
        jsr *eeop
noerase:
        cmpa 0,y
        beq done                ; already holds the value (0xFF after an erase)
        ldab #PP_PROGRAM
        jsr *eeop
done:   ldaa 0,y
        jsr *putc
        iny
        cpy #EEPROM_END
        bne program
        bra command

        .include "eeprom.inc"
        .include "link.inc"

        .sect .bss
value:  .space 1                ; the byte being programmed
sum:    .space 1                ; of the bytes read so far
stack:  .space 8                ; deepest use: eeop -> wait10 (Y) -> cop
stack_top = . - 1
