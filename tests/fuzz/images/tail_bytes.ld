/* Each odd-sized section in a segment of its own, loaded where it runs. */
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 256K  SRAM (rwx) : ORIGIN = 0x20000000, LENGTH = 32K }
PHDRS { code PT_LOAD; five PT_LOAD; seven PT_LOAD; }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text*) } > FLASH :code
  .five 0x20001000 : { *(.five) } > SRAM :five
  .seven 0x20002001 : { *(.seven) } > SRAM :seven
}
