/* KTR5 in two stages: the first goes through the boot ROM into the chip's
   RAM, below its variables at 0xF0; the second runs in the board's RAM and
   lies in the file right after the first's 256 bytes. */
MEMORY
{
  ram (rwx) : ORIGIN = 0x0000, LENGTH = 0xF0
  xram (rwx) : ORIGIN = 0x1300, LENGTH = 0x400 /* the stack above */
}

SECTIONS
{
  .text : { *(.text) } > ram
  .stage2 : AT(0x100) { *(.stage2) } > xram
  /DISCARD/ : { *(.comment) *(.note*) }
}
