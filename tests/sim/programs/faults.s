@ Does the one thing the test selects, then idles in thread mode.
        .include "vectors.inc"

FUNCTION ResetISR
        ldr r0, =SELECT
        ldr r0, [r0]
        CASE 1, flash_write
        CASE 2, unmapped_read
        CASE 3, gated_read
        CASE 4, clocked_read
        CASE 5, undefined
        CASE 6, fp_denied
        CASE 7, fp_allowed
        CASE 8, rom_trap
        CASE 9, unexpected_irq
        CASE 10, bit_band_pin
        CASE 11, scratch_read
        b spin

flash_write:
        ldr r1, =0x00000100
        str r0, [r1]
        b spin
unmapped_read:
        ldr r1, =0x30000000
        ldr r0, [r1]
        b spin
scratch_read:
        ldr r1, =0x60000000          @ the engine's scratch while the board is put together
        ldr r0, [r1]
        b spin
gated_read:
        ldr r1, =0x40030000          @ timer 0, clock gate still off
        ldr r0, [r1]
        b spin
clocked_read:
        ldr r1, =0x400FE604          @ RCGCTIMER: clock timer 0 first
        movs r0, #1
        str r0, [r1]
        ldr r1, =0x40030000
        ldr r0, [r1]
        b spin
undefined:
        udf #0
        b spin
fp_denied:
        vmov s0, r0
        b spin
fp_allowed:
        ldr r1, =CPACR
        ldr r2, =0x00F00000
        str r2, [r1]
        dsb
        isb
        vmov s0, r0
        b spin
rom_trap:
        ldr r1, =0x01F00105          @ group 1, slot 1, Thumb
        blx r1
        b spin
unexpected_irq:
        ldr r1, =NVIC_ISER0
        movs r2, #4                  @ IRQ 2: IntDefaultHandler
        str r2, [r1]
        ldr r1, =NVIC_ISPR0
        str r2, [r1]
        dsb
        isb
FUNCTION spin
        b spin

bit_band_pin:                        @ PF1 as a driven-high output, one alias bit at a time
        ldr r1, =0x400FE608          @ RCGCGPIO: clock port F
        movs r2, #0x20
        str r2, [r1]
        movs r2, #1
        ldr r1, =0x424A8004          @ GPIOF DIR bit 1
        str r2, [r1]
        ldr r1, =0x424AA384          @ GPIOF DEN bit 1
        str r2, [r1]
        ldr r1, =0x424A7F84          @ GPIOF DATA (all-pins mask) bit 1
        str r2, [r1]
        ldr r1, =0x424A8004
        ldr r3, [r1]                 @ reads back through the alias
        ldr r1, =0x20000108
        str r3, [r1]
        b spin

        RETURNING_IRQ_HANDLERS
        .ltorg
