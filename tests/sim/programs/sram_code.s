@ Code run from SRAM and rewritten in place: the same three halfwords at the same address hold
@ first a cheap routine, then a dear one, each called once.
        .include "vectors.inc"

        .equ CODE, 0x20000200

FUNCTION ResetISR
        ldr r0, =cheap
        bl copy
        ldr r5, =CODE + 1
        movs r1, #1
        b first_call
FUNCTION first_call
        blx r5
FUNCTION after_first
        ldr r0, =dear
        bl copy
        b second_call
FUNCTION second_call
        blx r5
FUNCTION after_second
        b after_second

@ The three halfwords at r0 to CODE; the barriers make them the next code fetched there.
FUNCTION copy
        ldr r2, =CODE
        ldrh r3, [r0]
        strh r3, [r2]
        ldrh r3, [r0, #2]
        strh r3, [r2, #2]
        ldrh r3, [r0, #4]
        strh r3, [r2, #4]
        dsb
        isb
        bx lr

        .align 2
cheap:  movs r0, #1             @ 1 + 1 + 1
        movs r0, #2
        bx lr
dear:   udiv r0, r0, r1         @ 7 + 1
        bx lr

FUNCTION Irq0Handler
        b Irq0Handler
FUNCTION Irq1Handler
        b Irq1Handler
        .ltorg
