@ Interrupts raised by a stand-in peripheral's flags (a word at FLAGS_CLEAR clears the flags whose bits it
@ holds; IRQ0 has bit 0, IRQ1 bit 1). Thread: interrupts masked until the test sets RELEASE, then idle. Each
@ handler logs its entry and clears its flag, except that a handler whose bit is set in SELECT forgets to, once:
@ it clears that bit of SELECT instead and returns with its flag still up.
        .include "vectors.inc"

        .equ FLAGS_CLEAR, 0x40000004

FUNCTION ResetISR
        CLEAR_LOG
        cpsid i
        WAIT_FOR_RELEASE
        cpsie i
FUNCTION spin
        b spin

        .macro FLAG_HANDLER value, bit
        LOG_VALUE \value
        ldr r0, =SELECT
        ldr r1, [r0]
        tst r1, #\bit
        beq 1f
        bic r1, r1, #\bit
        str r1, [r0]
        bx lr
1:      ldr r0, =FLAGS_CLEAR
        movs r1, #\bit
        str r1, [r0]
        dsb
        bx lr
        .endm

FUNCTION Irq0Handler
        FLAG_HANDLER 0x10, 1
FUNCTION Irq1Handler
        FLAG_HANDLER 0x20, 2
        .ltorg
