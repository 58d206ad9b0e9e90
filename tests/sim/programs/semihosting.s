@ One semihosting call at `call`, then a wait: the test sets r0, r1 and the PC for each call.
        .include "vectors.inc"

FUNCTION ResetISR
call:   bkpt 0xAB
done:   b done

        RETURNING_IRQ_HANDLERS
