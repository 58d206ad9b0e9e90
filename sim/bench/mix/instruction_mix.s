@ A loop of everyday work for the speed bench: index arithmetic, shifts and rotates, a load and
@ a store over a 16-word SRAM array, and a countdown; PASSES passes, then a semihosting exit.
@ Linked at 0, it runs unchanged on the simulated TM4C123 and on QEMU's mps2-an386 board.
        .syntax unified
        .cpu cortex-m4
        .thumb

        .equ STACK_TOP, 0x20001000
        .equ ARRAY,     0x20000100
        .equ SYS_EXIT,  0x18
        .equ APPLICATION_EXIT, 0x20026

        .text
        .word STACK_TOP
        .word reset
        .rept 14
        .word park
        .endr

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
done:   movs r0, #SYS_EXIT
        ldr r1, =APPLICATION_EXIT
        bkpt 0xab
        .thumb_func
park:   b park
        .ltorg
