@ Writes to flash straight after reset: the bus fault parks the processor in FaultISR.
        .include "vectors.inc"

FUNCTION ResetISR
        ldr r1, =0x00000100
        str r0, [r1]
spin:   b spin

        RETURNING_IRQ_HANDLERS
