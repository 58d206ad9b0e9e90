@ Touches registers that no model implements, each access at a label the test looks up: a
@ word read of GPIOF's interrupt mask (twice), a halfword store to core debug's register selector.
        .include "vectors.inc"

FUNCTION ResetISR
        ldr r1, =0x400FE608          @ RCGCGPIO: clock port F
        movs r2, #0x20
        str r2, [r1]
        ldr r1, =0x40025410          @ GPIOF IM
        ldr r2, =0xE000EDF4          @ DCRSR: register transfers are not modelled
        movs r3, #5
        adds r3, #0                  @ keeps the accesses inside the block, not at its start
mask_read:
        ldr r0, [r1]
        adds r3, #1
scs_write:
        strh r3, [r2]
mask_read_again:
        ldr r0, [r1]
FUNCTION spin
        b spin

        RETURNING_IRQ_HANDLERS
        .ltorg
