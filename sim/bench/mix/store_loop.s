@ Stores alone: a post-indexed word store over a 4 KiB SRAM buffer and a countdown, PASSES times
@ over the whole buffer; a block of three instructions that the simulator cannot skip.
        .include "bench_image.inc"
        buffer_passes str r0, [r1], #4
