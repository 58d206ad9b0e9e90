@ Thread: interrupts masked until the test sets RELEASE, then idle with BASEPRI = SELECT. Irq0Handler pends IRQ1
@ in the middle of its work, so the log shows whether IRQ1 preempted it or waited.
        .include "vectors.inc"

FUNCTION ResetISR
        CLEAR_LOG
        cpsid i
        WAIT_FOR_RELEASE
        ldr r0, =SELECT
        ldr r0, [r0]
        msr BASEPRI, r0
        cpsie i
FUNCTION spin
        b spin

FUNCTION Irq0Handler
        LOG_VALUE 0x10
        ldr r0, =NVIC_ISPR0
        movs r1, #2
        str r1, [r0]
        dsb
        isb
        LOG_VALUE 0x11
        bx lr

FUNCTION Irq1Handler
        LOG_VALUE 0x20
        bx lr
        .ltorg
