@ One narrow access that the test describes in SRAM: ADDRESS (at SELECT), VALUE and KIND
@ (0 strb, 1 strh, 2 ldrb, 3 ldrh). Loads log the value read; then idle in thread mode.
        .include "vectors.inc"

        .equ VALUE, 0x20000108
        .equ KIND,  0x2000010C

FUNCTION ResetISR
        CLEAR_LOG
        WAIT_FOR_RELEASE
        ldr r4, =SELECT
        ldr r4, [r4]
        ldr r5, =VALUE
        ldr r5, [r5]
        ldr r6, =KIND
        ldr r6, [r6]
        cmp r6, #0
        beq store_byte
        cmp r6, #1
        beq store_half
        cmp r6, #2
        beq load_byte
        ldrh r7, [r4]
        b logged
store_byte:
        strb r5, [r4]
        b spin
store_half:
        strh r5, [r4]
        b spin
load_byte:
        ldrb r7, [r4]
logged:
        LOG_REG r7
FUNCTION spin
        b spin

        RETURNING_IRQ_HANDLERS
        .ltorg
