@ For a debugger's step with an interrupt due: thread code that enables IRQ0 and IRQ1 and
@ counts in a loop; IRQ0's handler counts its entries and returns at once, IRQ1's runs for
@ minutes of virtual time before it returns.
        .include "vectors.inc"

        .equ ENTRIES, 0x20000300

FUNCTION ResetISR
        ldr r0, =NVIC_ISER0
        movs r1, #3
        str r1, [r0]
        movs r5, #0
FUNCTION count
        adds r5, #1
        b count

FUNCTION Irq0Handler
        ldr r0, =ENTRIES
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        bx lr

FUNCTION Irq1Handler
        movs r0, #0
long:
        subs r0, #1
        bne long
        bx lr
        .ltorg
