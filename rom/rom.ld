/* The simulated device ROM at 0x01000000: header, API table at 0x01000010, group tables,
   then code and constants. There is no RAM: the ROM keeps its state in device registers. */
MEMORY
{
  ROM (rx) : ORIGIN = 0x01000000, LENGTH = 64K
}

ENTRY(rom_api_table_start)

SECTIONS
{
  .rom_header : { KEEP(*(.rom_header)) } > ROM
  .rom_api : {
    rom_api_table_start = .;
    KEEP(*(.rom_api_table))
  } > ROM
  .rom_tables : { KEEP(*(.rom_group_tables)) } > ROM
  .text : {
    *(.text .text.*)
    *(.rodata .rodata.*)
  } > ROM

  .data : { *(.data .data.*) } > ROM
  .bss : { *(.bss .bss.* COMMON) } > ROM
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) } > ROM

  /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .comment .ARM.attributes) }
}

ASSERT(rom_api_table_start == 0x01000010, "the ROM API table must sit at 0x01000010")
ASSERT(SIZEOF(.data) == 0, "the ROM has no start-up to fill .data")
ASSERT(SIZEOF(.bss) == 0, "the ROM has no start-up to zero .bss")
ASSERT(SIZEOF(.init_array) == 0, "the ROM has no start-up to run constructors")
