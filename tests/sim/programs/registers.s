@ The thread fills every register, the flags and s0 (so the FPU context is active) and spins
@ on a misaligned stack; Irq0Handler records its EXC_RETURN and clobbers all it may, FAULTMASK too
@ (which its return clears).
        .include "vectors.inc"

FUNCTION ResetISR
        CLEAR_LOG
        ldr r0, =CPACR
        ldr r1, [r0]
        orr r1, r1, #0x00F00000
        str r1, [r0]
        dsb
        isb
        ldr r0, =0x3F800000
        vmov s0, r0
        ldr r0, =0x20007FFC
        mov sp, r0
        ldr r0, =0xF80F0000
        msr APSR_nzcvqg, r0
        ldr r0, =0x10000000
        ldr r1, =0x10000001
        ldr r2, =0x10000002
        ldr r3, =0x10000003
        ldr r4, =0x10000004
        ldr r5, =0x10000005
        ldr r6, =0x10000006
        ldr r7, =0x10000007
        ldr r8, =0x10000008
        ldr r9, =0x10000009
        ldr r10, =0x1000000A
        ldr r11, =0x1000000B
        ldr r12, =0x1000000C
        ldr lr, =0x1000000E
FUNCTION spin
        b spin

FUNCTION Irq0Handler
        mov r3, lr
        LOG_REG r3
        movs r0, #0
        msr APSR_nzcvqg, r0
        vmov s0, r0
        mov r1, r0
        mov r2, r0
        mov r3, r0
        mov r12, r0
        cpsid f
        bx lr

FUNCTION Irq1Handler
        bx lr
        .ltorg
