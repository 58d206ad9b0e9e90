@ Data the loader places straight into SRAM at its base, zeroed storage after it, and a
@ thread that clears that storage and then uses 16 bytes of stack.
        .include "vectors.inc"

        .data
        .global loaded_word
loaded_word:
        .word 0x12345678

        .bss
        .global zeroed, zeroed_end
zeroed:
        .space 0x80
zeroed_end:

        .text
FUNCTION ResetISR
        ldr r0, =zeroed
        ldr r2, =zeroed_end
        movs r1, #0
1:      str r1, [r0], #4
        cmp r0, r2
        blo 1b
        push {r4-r7}
        pop {r4-r7}
FUNCTION spin
        b spin

FUNCTION Irq0Handler
        b Irq0Handler
FUNCTION Irq1Handler
        b Irq1Handler
