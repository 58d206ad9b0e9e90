@ Writes to flash straight after reset: the bus fault parks the processor in FaultISR.
        .include "vectors.inc"

FUNCTION ResetISR
        ldr r1, =0x00000100
        str r0, [r1]
spin:   b spin

FUNCTION Irq0Handler
        bx lr
FUNCTION Irq1Handler
        bx lr
