@ For the debugger's access: a counting loop whose blocks hold several instructions, a store
@ and a load of one watched word, then an interrupt made pending while masked and let in by
@ `cpsie i`. Labels mark instructions in the middle of blocks.
        .include "vectors.inc"

        .equ COUNTER, 0x20000200

FUNCTION ResetISR
        CLEAR_LOG
        ldr r4, =COUNTER
        movs r5, #0
loop:
        adds r5, #1
        movs r6, #3
midLoop:
        adds r6, r6, r5
        str r5, [r4]
afterStore:
        ldr r7, [r4]
afterLoad:
        cmp r5, #5
        bne loop
        cpsid i
        ldr r0, =NVIC_ISER0
        movs r1, #1
        str r1, [r0]
        ldr r0, =NVIC_ISPR0
        str r1, [r0]
unmask:
        cpsie i
unmasked:
        nop
FUNCTION spin
        b spin

FUNCTION Irq0Handler
        LOG_VALUE 0x10
        bx lr
FUNCTION Irq1Handler
        bx lr
        .ltorg
