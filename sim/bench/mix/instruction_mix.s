@ A loop of everyday work for the speed bench: index arithmetic, shifts and rotates, a load and
@ a store over a 16-word SRAM array, and a countdown; PASSES passes, then a semihosting exit.
        .include "bench_image.inc"
        .equ ARRAY, 0x20000100

        .text
        vectors
        .thumb_func
reset:  ldr r0, =PASSES
        ldr r1, =ARRAY
        movs r2, #0
        .thumb_func
pass:   and r3, r0, #15
        ldr r4, [r1, r3, lsl #2]
        add r4, r4, r0
        eor r4, r4, r2, ror #3
        lsls r5, r4, #2
        add r2, r2, r5, lsr #1
        str r4, [r1, r3, lsl #2]
        subs r0, #1
        bne pass
        .thumb_func
done:   exit
