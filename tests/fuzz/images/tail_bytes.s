@ Two SRAM segments whose sizes are not whole words, loaded straight from the file.
        .syntax unified
        .cpu cortex-m4
        .thumb

        .section .vectors, "ax"
        .word 0x20008000
        .word ResetISR

        .text
        .thumb_func
ResetISR:
        ldr r0, =five
        ldr r1, [r0, #4]              @ the fifth byte, in the low lane
        b .

        .section .five, "aw"
five:   .byte 1, 2, 3, 4, 5
        .section .seven, "aw"
seven:  .byte 1, 2, 3, 4, 5, 6, 7
