@ Stores alone: a post-indexed word store over a 4 KiB SRAM buffer and a countdown, PASSES times
@ over the whole buffer; a block of three instructions that the simulator cannot skip.
        .include "bench_image.inc"
        .equ BUFFER, 0x20001000
        .equ WORDS,  1024

        .text
        vectors
        .thumb_func
reset:  ldr r0, =PASSES
        .thumb_func
pass:   ldr r1, =BUFFER
        mov r2, #WORDS
        .thumb_func
word:   str r0, [r1], #4
        subs r2, #1
        bne word
        subs r0, #1
        bne pass
        exit
