@ A vector table at 0 and a block of code that runs 256 bytes past the end of flash.
        .syntax unified
        .cpu cortex-m4
        .thumb

        .section .vectors, "ax"
        .word 0x20008000
        .word ResetISR
        .thumb_func
ResetISR:
        b .

        .section .tail, "ax"
        .space 0x200, 0xFF
