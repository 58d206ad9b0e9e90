@ An initial stack pointer in the system region, where no stack can be.
        .syntax unified
        .cpu cortex-m4
        .thumb
        .text
        .word 0xE0000010
        .word ResetISR
        .thumb_func
ResetISR:
        b ResetISR
