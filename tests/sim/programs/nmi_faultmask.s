@ The thread sets FAULTMASK and idles; NmiHandler, which FAULTMASK does not hold off, logs its
@ entry and returns.
        .equ HAS_NMI_HANDLER, 1
        .include "vectors.inc"

FUNCTION ResetISR
        CLEAR_LOG
        cpsid f
FUNCTION spin
        b spin

FUNCTION NmiHandler
        LOG_VALUE 0x2
        bx lr

        RETURNING_IRQ_HANDLERS
        .ltorg
