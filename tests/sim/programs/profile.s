@ Functions of known cost for the profile: a straight run, a countdown loop the core skips,
@ and one that pends IRQ0 in its middle, so that the handler runs on top of it.
        .include "vectors.inc"

FUNCTION ResetISR
        ldr r0, =NVIC_ISER0
        movs r1, #1
        str r1, [r0]
        bl sum
        bl countdown
        bl pending
FUNCTION spin
        b spin

FUNCTION sum
        movs r0, #1
        adds r0, #2
        adds r0, #3
        bx lr

FUNCTION countdown
        ldr r0, =1000
1:      subs r0, #1
        bne 1b
        bx lr

FUNCTION pending
        ldr r0, =NVIC_ISPR0
        movs r1, #1
        str r1, [r0]
        b 1f                @ the interrupt is taken at the next block boundary
1:      nop
        nop
        bx lr

FUNCTION Irq0Handler
        movs r0, #5
        bx lr

FUNCTION Irq1Handler
        bx lr
        .ltorg
