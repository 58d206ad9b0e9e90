@ Branches alone: a call to a leaf function that returns at once, and a countdown, PASSES
@ times; three blocks of five instructions, each block ended by a taken branch.
        .include "bench_image.inc"

        .text
        vectors
        .thumb_func
reset:  ldr r0, =PASSES
        movs r2, #0
        .thumb_func
pass:   bl leaf
        subs r0, #1
        bne pass
        exit
        .thumb_func
leaf:   adds r2, #1
        bx lr
