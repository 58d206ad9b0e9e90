/* Link map of the Pendravine image on the TM4C123GH6PM: 256 KiB flash at 0, 32 KiB SRAM. */

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 32K
}

ENTRY(ResetISR)

/* One stack for the foreground and every handler; the start-up reads both symbols. */
__STACK_SIZE = 256;

/* The bit-band alias covers only the first megabyte of SRAM, and g_ui32Flags relies on it. */
__BITBAND_SRAM_END = 0x20100000;

SECTIONS
{
  /* The processor reads the vectors at address 0 on reset and on every exception. */
  .intvecs 0x00000000 :
  {
    KEEP(*(.intvecs))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > FLASH

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  /* Kept only so that the checks below see them: the start-up runs no constructors. */
  .preinit_array : { KEEP(*(.preinit_array*)) } > FLASH
  .init_array : { KEEP(*(.init_array*)) } > FLASH
  .ctors : { KEEP(*(.ctors*)) } > FLASH
  .fini_array : { KEEP(*(.fini_array*)) } > FLASH
  .dtors : { KEEP(*(.dtors*)) } > FLASH

  .ARM.exidx : { *(.ARM.exidx*) } > FLASH
  .ARM.extab : { *(.ARM.extab*) } > FLASH

  .stack 0x20000000 (NOLOAD) :
  {
    __stack_start = .;
    . += __STACK_SIZE;
    __STACK_TOP = .;
  } > SRAM

  /* Initial values follow the constants in flash; the start-up copies them word by word. */
  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > SRAM AT > FLASH
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > SRAM

  /* There is no heap: nothing may be placed after the zeroed variables. */
  __sram_end = .;
}

ASSERT(ADDR(.intvecs) == 0, "the vector table must sit at flash address 0")
ASSERT(SIZEOF(.intvecs) == 620, "the vector table must hold exactly 155 words")
ASSERT(ADDR(.stack) == 0x20000000 && SIZEOF(.stack) == 256,
       "the stack must be the 256 bytes at the start of SRAM")
ASSERT(__STACK_TOP == 0x20000100, "the initial stack pointer must be 0x20000100")
ASSERT(ADDR(.data) == __STACK_TOP, ".data must follow the stack at 0x20000100")
ASSERT(__sram_end <= __BITBAND_SRAM_END, "every variable must lie in the bit-band region")
ASSERT(SIZEOF(.preinit_array) == 0 && SIZEOF(.init_array) == 0 && SIZEOF(.ctors) == 0,
       "the image must not hold static constructors")
ASSERT(SIZEOF(.fini_array) == 0 && SIZEOF(.dtors) == 0,
       "the image must not hold static destructors")
ASSERT(SIZEOF(.ARM.exidx) == 0 && SIZEOF(.ARM.extab) == 0,
       "the image must not hold exception unwinding tables")
