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
__BITBAND_SRAM_END = ORIGIN(SRAM) + 1M;

SECTIONS
{
  /* The processor reads the vectors at address 0 on reset and on every exception. */
  .intvecs ORIGIN(FLASH) :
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

  .stack ORIGIN(SRAM) (NOLOAD) :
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

/* What the processor and the start-up rely on. Each message names the fault and its fix. */
ASSERT(ADDR(.intvecs) == ORIGIN(FLASH) && g_pfnVectors == ORIGIN(FLASH),
       "the vector table g_pfnVectors is not at flash address 0, where the processor reads it: keep .intvecs the first output section in FLASH and put nothing else into it")
ASSERT(ADDR(.stack) == ORIGIN(SRAM) && SIZEOF(.stack) == __STACK_SIZE,
       "the stack is not the first __STACK_SIZE bytes of SRAM, where an overflow faults instead of overwriting variables: keep .stack the first output section in SRAM and put nothing else into it")
ASSERT(__STACK_TOP % 8 == 0,
       "the initial stack pointer is not 8-byte aligned, so the start-up's aligned stack would differ from vector 0: make __STACK_SIZE a multiple of 8")
ASSERT(ADDR(.data) == __STACK_TOP,
       ".data does not follow the stack directly, leaving SRAM unused between them: place .data right after .stack")
ASSERT(__data_start % 4 == 0 && __data_end % 4 == 0,
       ".data does not start and end on a word boundary, but the start-up copies it word by word: keep ALIGN(4) on .data and . = ALIGN(4) before __data_end")
ASSERT(__data_load % 4 == 0,
       "the initial values of .data do not start on a word boundary in flash, but the start-up reads them word by word: end the flash section before .data with . = ALIGN(4)")
ASSERT(__bss_start % 4 == 0 && __bss_end % 4 == 0,
       ".bss does not start and end on a word boundary, but the start-up zeroes it word by word: keep ALIGN(4) on .bss and . = ALIGN(4) before __bss_end")
ASSERT(__sram_end <= __BITBAND_SRAM_END,
       "a variable lies beyond the bit-band alias of SRAM, where the flag bits cannot be set alone: shrink .data and .bss below 1 MiB")
ASSERT(SIZEOF(.preinit_array) == 0 && SIZEOF(.init_array) == 0 && SIZEOF(.ctors) == 0,
       "the image must not hold static constructors, since the start-up runs none: make the object constinit, or initialise it in code")
ASSERT(SIZEOF(.fini_array) == 0 && SIZEOF(.dtors) == 0,
       "the image must not hold static destructors, since the program never exits: give the object a trivial destructor")
ASSERT(SIZEOF(.ARM.exidx) == 0 && SIZEOF(.ARM.extab) == 0,
       "the image must not hold exception unwinding tables: compile every object with the firmware flags (-fno-exceptions -fno-unwind-tables)")
