@ Exceptions taken and returned from stack pointers the processor cannot hold: bits [1:0]
@ set, or outside SRAM. The handler logs SP and the stacked xPSR; after the return the
@ thread logs SP.
        .equ HAS_SVC_HANDLER, 1
        .include "vectors.inc"

        .equ CCR,   0xE000ED14
        .equ ICSR,  0xE000ED04
        .equ STKALIGN, 0x200
        .equ NMIPENDSET, 0x80000000
        .equ NO_STACK, 0x1FFFFF00    @ below SRAM: nothing is mapped there

FUNCTION ResetISR
        CLEAR_LOG
        .ifdef FIXED_CASE             @ one case built in, for images that run on their own
        ldr r0, =FIXED_CASE
        .else
        ldr r0, =SELECT
        ldr r0, [r0]
        .endif
        CASE 1, svc_sp_102
        CASE 2, svc_sp_106
        CASE 3, svc_sp_106_word_aligned
        CASE 4, irq_sp_103
        CASE 5, svc_aligned           @ the handler leaves SP misaligned
        CASE 6, svc_no_stack
        CASE 7, svc_stack_in_flash
        CASE 8, nmi_no_stack_fault_masked
        CASE 9, svc_aligned           @ the handler moves SP out of SRAM
        CASE 10, svc_fp_word_aligned
        b svc_sp_102                  @ unselected (the command line): as case 1

svc_sp_102:
        ldr r1, =0x20000102
        b take_svc
svc_sp_106:
        ldr r1, =0x20000106
        b take_svc
svc_sp_106_word_aligned:
        ldr r2, =CCR
        ldr r3, [r2]
        bic r3, r3, #STKALIGN
        str r3, [r2]
        dsb
        isb
        ldr r1, =0x20000106
        b take_svc
svc_fp_word_aligned:                   @ FP context active: the frame is 8-byte aligned anyway
        ldr r2, =CCR
        ldr r3, [r2]
        bic r3, r3, #STKALIGN
        str r3, [r2]
        ldr r2, =CPACR
        ldr r3, =0x00F00000
        str r3, [r2]
        dsb
        isb
        vmov s0, r0
        ldr r1, =0x20000104
        b take_svc
svc_aligned:
        ldr r1, =STACK_TOP
        b take_svc
svc_no_stack:
        ldr r1, =NO_STACK
        b take_svc
svc_stack_in_flash:
        ldr r1, =0x00001000
        b take_svc

irq_sp_103:
        ldr r2, =NVIC_ISER0
        movs r3, #1
        str r3, [r2]
        ldr r1, =0x20000103
        mov sp, r1
        ldr r2, =NVIC_ISPR0
        str r3, [r2]
        dsb
        isb
        b returned

nmi_no_stack_fault_masked:
        cpsid f
        ldr r1, =NO_STACK
        mov sp, r1
        ldr r2, =ICSR
        ldr r3, =NMIPENDSET
        str r3, [r2]
        dsb
        isb
        b spin

take_svc:
        mov sp, r1
        svc #0
returned:
        mov r3, sp
        LOG_REG r3
        ldr r0, =STACK_TOP
        mov sp, r0
FUNCTION spin
        b spin

FUNCTION SvcHandler
FUNCTION Irq0Handler
        mov r3, sp
        LOG_REG r3
        ldr r3, [sp, #28]
        LOG_REG r3
        .ifdef FIXED_CASE
        ldr r0, =FIXED_CASE
        .else
        ldr r0, =SELECT
        ldr r0, [r0]
        .endif
        cmp r0, #5
        beq leave_misaligned
        cmp r0, #9
        beq leave_without_stack
        bx lr
leave_misaligned:
        mov r0, sp
        adds r0, #2
        mov sp, r0
        bx lr
leave_without_stack:
        ldr r0, =NO_STACK
        mov sp, r0
        bx lr

FUNCTION Irq1Handler
        b Irq1Handler
