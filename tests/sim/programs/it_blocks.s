@ Conditional instructions under IT for breakpoints: a loop whose IT block's first instruction
@ fails on the first pass and executes on the second, and whose last does the opposite; a
@ store inside the block shows whether it ran.
        .include "vectors.inc"

        .equ COUNTER, 0x20000200

FUNCTION ResetISR
        CLEAR_LOG
        ldr r4, =COUNTER
        movs r5, #0
        movs r6, #0
        movs r7, #0
loop:
        adds r5, #1
        cmp r5, #2
        itte eq
itFirst:
        addeq r6, r6, #10
itMiddle:
        addeq.w r7, r7, #0x100
itLast:
        strne r5, [r4]
afterIt:
        adds r7, r7, r6
        cmp r5, #4
        bne loop
FUNCTION spin
        b spin

FUNCTION Irq0Handler
        bx lr
FUNCTION Irq1Handler
        bx lr
        .ltorg
