@ The core's own timers and trace, one case picked by SELECT. 0 (and any other value): text
@ through ITM stimulus port 0 ("ITM port 0\n"; a word to port 1, which TER leaves closed), then
@ the thread then spins. 1: CYCCNT read around a countdown loop (100 passes) and around a loop of
@ loads (10 passes of `ldr; ldr; subs; bne`), both differences logged. 2: SysTick every 1000
@ cycles with its interrupt, the thread asleep in wfi; the handler logs CYCCNT. 3 and 4: SysTick
@ at SHPR3 priority 0x60 (3) or 0x20 (4) with BASEPRI 0x40, pended by PENDSTSET; 0xB0 is logged
@ if its handler ran, then ICSR. 5: SYSRESETREQ (the reset paints SRAM below the stack, SELECT
@ with it, so the program then comes up in case 0). 6: SysTick every 16000 cycles without its
@ interrupt, the thread polling COUNTFLAG and logging CYCCNT at each of five zeros.
        .equ HAS_SYSTICK_HANDLER, 1
        .include "vectors.inc"

        .equ DEMCR,       0xE000EDFC
        .equ TRCENA,      1 << 24
        .equ DWT_CTRL,    0xE0001000
        .equ DWT_CYCCNT,  0xE0001004
        .equ ITM_STIM0,   0xE0000000
        .equ ITM_TER,     0xE0000E00
        .equ ITM_TCR,     0xE0000E80
        .equ ITM_LAR,     0xE0000FB0
        .equ STCTRL,      0xE000E010
        .equ STRELOAD,    0xE000E014
        .equ STCURRENT,   0xE000E018
        .equ ICSR,        0xE000ED04
        .equ AIRCR,       0xE000ED0C
        .equ SHPR3,       0xE000ED20
        .equ PENDSTSET,   1 << 26

FUNCTION ResetISR
        ldr r0, =SELECT
        ldr r0, [r0]
        CASE 5, boots
        CLEAR_LOG
        ldr r0, =SELECT
        ldr r0, [r0]
        CASE 1, cycle_counts
        CASE 2, systick_periodic
        CASE 3, systick_held
        CASE 4, systick_taken
        CASE 6, count_flag_polls
        b itm_text

@ TRCENA and CYCCNTENA; uses r0-r1.
FUNCTION enable_cycle_counter
        ldr r0, =DEMCR
        ldr r1, =TRCENA
        str r1, [r0]
        ldr r0, =DWT_CTRL
        movs r1, #1
        str r1, [r0]
        bx lr

FUNCTION itm_text
        ldr r0, =DEMCR
        ldr r1, =TRCENA
        str r1, [r0]
        ldr r0, =ITM_LAR
        ldr r1, =0xC5ACCE55
        str r1, [r0]
        ldr r0, =ITM_TCR
        movs r1, #1                       @ ITMENA
        str r1, [r0]
        ldr r0, =ITM_TER
        str r1, [r0]                      @ port 0 only
        ldr r0, =ITM_STIM0
        adr r2, text
1:      ldrb r1, [r2], #1
        cbz r1, 2f
3:      ldr r3, [r0]                      @ FIFOREADY
        cmp r3, #0
        beq 3b
        strb r1, [r0]
        b 1b
2:      ldr r1, =0x21212121
        str r1, [r0, #4]                  @ port 1: closed
        b .
        .align 2
text:   .asciz "ITM port 0\n"
        .align 2

FUNCTION cycle_counts
        bl enable_cycle_counter
        ldr r6, =DWT_CYCCNT
        movs r2, #100
        ldr r4, [r6]
countdown:
        subs r2, #1
        bne countdown
        ldr r5, [r6]
        subs r5, r5, r4
        LOG_REG r5
        ldr r3, =LOG
        movs r2, #10
        ldr r4, [r6]
loads:
        ldr r1, [r3]
        ldr r7, [r3, #4]
        subs r2, #1
        bne loads
        ldr r5, [r6]
        subs r5, r5, r4
        LOG_REG r5
        b .

FUNCTION systick_periodic
        bl enable_cycle_counter
        ldr r0, =STRELOAD
        ldr r1, =999
        str r1, [r0]
        ldr r0, =STCURRENT
        str r1, [r0]                      @ any write clears it
        ldr r0, =STCTRL
        movs r1, #7                       @ ENABLE, INTEN, the processor clock
        str r1, [r0]
1:      wfi
        b 1b

FUNCTION count_flag_polls
        bl enable_cycle_counter
        ldr r0, =STRELOAD
        ldr r1, =15999
        str r1, [r0]
        ldr r0, =STCURRENT
        str r1, [r0]
        ldr r0, =STCTRL
        movs r1, #5                       @ ENABLE, the processor clock
        str r1, [r0]
        ldr r6, =DWT_CYCCNT
        movs r4, #5
wait_count_flag:
        ldr r1, [r0]
        lsls r1, r1, #15
        bpl wait_count_flag
        ldr r5, [r6]
        LOG_REG r5
        ldr r0, =STCTRL
        nop                               @ the way round is whole passes of the poll (5 cycles)
        subs r4, #1
        bne wait_count_flag
        b .

systick_held:
        movs r4, #0x60
        b systick_pended
systick_taken:
        movs r4, #0x20
systick_pended:
        lsls r4, r4, #24                  @ SysTick's byte of SHPR3
        ldr r0, =SHPR3
        str r4, [r0]
        movs r1, #0x40
        msr basepri, r1
        ldr r0, =ICSR
        ldr r1, =PENDSTSET
        str r1, [r0]
        isb
        nop
        ldr r0, =ICSR
        ldr r4, [r0]
        LOG_REG r4
        b .

boots:
        ldr r0, =AIRCR
        ldr r1, =0x05FA0004               @ VECTKEY, SYSRESETREQ
        dsb
        str r1, [r0]
        dsb
        b .

FUNCTION SysTickHandler
        push {lr}
        ldr r0, =SELECT
        ldr r0, [r0]
        cmp r0, #2
        bne 1f
        ldr r3, =DWT_CYCCNT
        ldr r3, [r3]
        LOG_REG r3
        pop {pc}
1:      LOG_VALUE 0xB0
        pop {pc}

        RETURNING_IRQ_HANDLERS
        .ltorg
