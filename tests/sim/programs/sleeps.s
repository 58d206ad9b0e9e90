@ Sleeps and waits, one picked by SELECT. 0 (and any other value): the idle loop `wfi; b`
@ woken every millisecond by TIMER0 (periodic). 1-7: a one-shot TIMER0 time-out ends a sleep:
@ the block that ends in the sleep (or in the WFE that goes on before it) reads the timer's
@ count (TAV), and the program logs that count, 0xB0 if the timer's handler ran, and 0xA0
@ once the thread goes on. 8-13 and 15: waits
@ that nothing can end. 14: SLEEPONEXIT with a periodic time-out, the handler logging each.
        .equ HAS_TIMER0A_HANDLER, 1
        .include "vectors.inc"

        .equ RCGCTIMER,   0x400FE604
        .equ PRTIMER,     0x400FEA04
        .equ TIMER0,      0x40030000
        .equ TAMR,        0x004
        .equ CTL,         0x00C
        .equ IMR,         0x018
        .equ ICR,         0x024
        .equ TAILR,       0x028
        .equ TAV,         0x050
        .equ ONE_SHOT,    1
        .equ PERIODIC,    2
        .equ TIMER0A_IRQ, 1 << 19
        .equ SCR,         0xE000ED10
        .equ SLEEPONEXIT, 1 << 1
        .equ SEVONPEND,   1 << 4
        .equ STCTRL,      0xE000E010
        .equ DCRDR,       0xE000EDF8
        .equ TIME_OUT,    50000
        .equ PERIOD,      16000           @ 1 ms

FUNCTION ResetISR
        CLEAR_LOG
        ldr r0, =SELECT
        ldr r0, [r0]
        CASE 0, idle
        CASE 1, wfi_woken
        CASE 2, wfe_woken
        CASE 3, wfi_masked
        CASE 4, wfe_on_pend
        CASE 5, wfe_after_sev
        CASE 6, wfe_after_exception
        CASE 7, wfi_wide
        CASE 8, wfi_nothing
        CASE 9, wfe_nothing
        CASE 10, wfe_masked
        CASE 11, wfi_timer_unheard
        CASE 12, poll_count_flag
        CASE 13, poll_memory
        CASE 14, sleep_on_exit
        CASE 15, poll_unmodelled
        b idle                            @ also for an image run without SELECT written

@ Clocks TIMER0 and starts it in mode r1 from r2; uses r0-r3. Leaves r0 at TIMER0.
FUNCTION start_timer
        ldr r0, =RCGCTIMER
        movs r3, #1
        str r3, [r0]
        ldr r0, =PRTIMER
1:      ldr r3, [r0]
        lsls r3, r3, #31
        beq 1b
        ldr r0, =TIMER0
        str r1, [r0, #TAMR]
        str r2, [r0, #TAILR]
        movs r3, #1
        str r3, [r0, #IMR]                @ TATOIM
        str r3, [r0, #CTL]                @ TAEN
        bx lr

FUNCTION enable_timer_irq
        ldr r3, =NVIC_ISER0
        ldr r2, =TIMER0A_IRQ
        str r2, [r3]
        bx lr

FUNCTION one_shot
        movs r1, #ONE_SHOT
        ldr r2, =TIME_OUT
        b start_timer

@ Logs r5 (the count read before the sleep), r6 (0xB0 once the handler has run), then 0xA0,
@ and spins.
FUNCTION went_on
        LOG_REG r5
        LOG_REG r6
        LOG_VALUE 0xA0
FUNCTION spin
        b spin

idle:
        bl enable_timer_irq
        movs r1, #PERIODIC
        ldr r2, =PERIOD
        bl start_timer
FUNCTION idle_loop
        wfi
        b idle_loop

wfi_woken:
        bl enable_timer_irq
        bl one_shot
        ldr r5, [r0, #TAV]
        wfi
        b went_on

wfe_woken:
        bl enable_timer_irq
        bl one_shot
        ldr r5, [r0, #TAV]
        wfe
        b went_on

wfi_masked:                               @ wakes at the time-out; the interrupt is not taken
        bl enable_timer_irq
        bl one_shot
        cpsid i
        ldr r5, [r0, #TAV]
        wfi
        b went_on

wfe_on_pend:                              @ the interrupt is not even enabled
        cpsid i
        ldr r1, =SCR
        movs r2, #SEVONPEND
        str r2, [r1]
        bl one_shot
        ldr r5, [r0, #TAV]
        wfe
        b went_on

wfe_after_sev:                            @ the first WFE clears the event, the second sleeps
        bl enable_timer_irq
        bl one_shot
        ldr r5, [r0, #TAV]
        sev
        wfe
        wfe
        b went_on

wfe_after_exception:                      @ IRQ 0's entry and return set the event register
        bl enable_timer_irq
        ldr r1, =NVIC_ISER0               @ set-only: IRQ 19 stays enabled
        movs r2, #1
        str r2, [r1]
        ldr r1, =NVIC_ISPR0
        str r2, [r1]
        dsb
        isb
        bl one_shot
        ldr r5, [r0, #TAV]
        wfe
        wfe
        b went_on

wfi_wide:
        bl enable_timer_irq
        bl one_shot
        ldr r5, [r0, #TAV]
        wfi.w
        b went_on

FUNCTION wfi_nothing
        wfi
        b went_on

FUNCTION wfe_nothing
        wfe
        b went_on

FUNCTION wfe_masked
        bl enable_timer_irq
        bl one_shot
        cpsid i
        wfe
        b went_on

FUNCTION wfi_timer_unheard                @ time-outs come, but no interrupt is enabled
        movs r1, #PERIODIC
        ldr r2, =PERIOD
        bl start_timer
        wfi
        b went_on

poll_count_flag:                          @ SysTick's COUNTFLAG with SysTick off
        ldr r0, =STCTRL
FUNCTION wait_count_flag
        ldr r1, [r0]
        lsls r1, r1, #15
        bpl wait_count_flag
        b went_on

poll_unmodelled:                          @ core debug's data register: no model sets it
        ldr r0, =DCRDR
FUNCTION wait_debug_data
        ldr r1, [r0]
        cmp r1, #0
        beq wait_debug_data
        b went_on

poll_memory:                              @ a flag no handler can set: none is enabled
        ldr r0, =RELEASE
        movs r1, #0
        str r1, [r0]
FUNCTION wait_flag
        ldr r1, [r0]
        cmp r1, #0
        beq wait_flag
        b went_on

sleep_on_exit:
        ldr r1, =SCR
        movs r2, #SLEEPONEXIT
        str r2, [r1]
        bl enable_timer_irq
        movs r1, #PERIODIC
        ldr r2, =PERIOD
        bl start_timer
        wfi
        b went_on                         @ never: every return sleeps again

FUNCTION Timer0AHandler
        ldr r0, =TIMER0
        movs r1, #1
        str r1, [r0, #ICR]
        ldr r0, =SELECT
        ldr r0, [r0]
        cmp r0, #14
        beq 1f
        movs r6, #0xB0
        bx lr
1:      ldr r0, =LOG                      @ sleep on exit: the count of entries
        ldr r1, [r0]
        adds r1, #1
        str r1, [r0]
        bx lr

        RETURNING_IRQ_HANDLERS
        .ltorg
