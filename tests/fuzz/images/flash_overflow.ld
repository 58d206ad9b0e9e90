/* The tail section starts 256 bytes before the end of the 256 KiB flash and is 512 long. */
PHDRS { vectors PT_LOAD; tail PT_LOAD; }
SECTIONS {
  .vectors 0 : { *(.vectors) } :vectors
  .tail 0x3FF00 : { *(.tail) } :tail
}
