/* A loader is downloaded into the 256 bytes of internal RAM of an A-series
   part and runs there: code, variables and stack together must fit. */
MEMORY
{
  ram (rwx) : ORIGIN = 0x0000, LENGTH = 0x100
}

SECTIONS
{
  .text : { *(.text) } > ram
  .bss (NOLOAD) : { *(.bss) } > ram
  /DISCARD/ : { *(.comment) *(.note*) }
}
