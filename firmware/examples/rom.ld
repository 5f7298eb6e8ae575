/* A program for the board's code memory (the EEPROM at 0x8000-0xFFFF),
   with the last four vectors of the normal-mode table. */
MEMORY
{
  rom (rx) : ORIGIN = 0x8000, LENGTH = 0x7FC0
  vectors (r) : ORIGIN = 0xFFF8, LENGTH = 8
}

SECTIONS
{
  .text : { *(.text) } > rom
  .vectors : { *(.vectors) } > vectors
  /DISCARD/ : { *(.comment) *(.note*) }
}
