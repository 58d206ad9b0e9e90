@ Faulting accesses, each followed in its block by two counted instructions; SELECT picks one:
@ 1-5 load from TIMER0 while its clock gate is off, 6 loads from an address where nothing is,
@ 7 stores to flash. The BusFault handler logs the stacked PC, CFSR and BFAR, then steps the
@ stacked PC over the faulting instruction, as a handler that skips it does. The thread then
@ logs r0 (a load's target) and the count.
        .equ HAS_BUS_FAULT_HANDLER, 1
        .include "vectors.inc"

        .equ SHCSR,       0xE000ED24
        .equ BUSFAULTENA, 1 << 17
        .equ CFSR,        0xE000ED28
        .equ BFAR,        0xE000ED38
        .equ TIMER0,      0x40030000
        .equ UNTOUCHED,   0x5555          @ the target register's value before the load

        @ The two instructions that must run once, after the handler, and not before it.
        .macro COUNTED
        adds r4, #1
        adds r4, #1
        b logged
        .endm

FUNCTION ResetISR
        CLEAR_LOG
        ldr r1, =SHCSR
        ldr r2, =BUSFAULTENA
        str r2, [r1]
        ldr r1, =TIMER0
        movs r2, #4
        movs r4, #0
        movw r3, #UNTOUCHED
        ldr r0, =SELECT
        ldr r0, [r0]
        CASE 1, narrow
        CASE 2, wide
        CASE 3, register_offset
        CASE 4, halfword
        CASE 5, multiple
        CASE 6, unmapped
        CASE 7, flash_store
        b logged

narrow:
        mov r0, r3
fault_narrow:
        ldr r0, [r1]
        COUNTED
wide:
        mov r0, r3
fault_wide:
        ldr.w r0, [r1, #0x1C]
        COUNTED
register_offset:
        mov r0, r3
fault_register_offset:
        ldrb r0, [r1, r2]
        COUNTED
halfword:
        mov r0, r3
fault_halfword:
        ldrh.w r0, [r1, #2]
        COUNTED
multiple:
        mov r0, r3
fault_multiple:
        ldm r1, {r0, r5}
        COUNTED

unmapped:
        mov r0, r3
        ldr r1, =0x30000000
        adds r4, #0
fault_unmapped:
        ldr r0, [r1, #8]
        COUNTED

flash_store:
        mov r0, r3
        movs r1, #0x80
        adds r4, #0
fault_flash_store:
        str r3, [r1, #0x80]
        COUNTED

logged:
        mov r5, r0
        LOG_REG r5
        LOG_REG r4
FUNCTION spin
        b spin

FUNCTION BusFaultHandler
        ldr r3, [sp, #24]               @ the stacked PC
        LOG_REG r3
        ldr r3, =CFSR
        ldr r3, [r3]
        LOG_REG r3
        ldr r3, =BFAR
        ldr r3, [r3]
        LOG_REG r3
        ldr r3, [sp, #24]
        ldrh r2, [r3]
        lsrs r2, r2, #11                @ 0b11101 and above start a 32-bit instruction
        cmp r2, #0x1D
        blo 1f
        adds r3, #2
1:      adds r3, #2
        str r3, [sp, #24]
        ldr r2, =CFSR
        ldr r1, [r2]
        str r1, [r2]                    @ the status bits clear when written as ones
        bx lr

        RETURNING_IRQ_HANDLERS
        .ltorg
