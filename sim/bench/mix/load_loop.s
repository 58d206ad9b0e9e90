@ Loads alone: a post-indexed word load over a 4 KiB SRAM buffer and a countdown, PASSES times
@ over the whole buffer; a block of three instructions that the simulator cannot skip.
        .include "bench_image.inc"
        buffer_passes ldr r3, [r1], #4
