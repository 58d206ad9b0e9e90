@ Loops the core skips over: a countdown, a wait on a button pin, a wait on a timer's
@ time-out flag, and a wait on the ready bit of a timer the device variant lacks. SELECT
@ picks one (0-3).
        .include "vectors.inc"

        .equ RCGCTIMER,   0x400FE604
        .equ RCGCGPIO,    0x400FE608
        .equ PRTIMER,     0x400FEA04
        .equ PRGPIO,      0x400FEA08
        .equ GPIOF,       0x40025000
        .equ GPIO_PF4,    0x40025040      @ data register masked to pin 4
        .equ TIMER0,      0x40030000
        .equ COUNTDOWN,   1000
        .equ TIME_OUT,    100000

FUNCTION ResetISR
        ldr r0, =SELECT
        ldr r0, [r0]
        cmp r0, #1
        beq button
        cmp r0, #2
        beq timer
        cmp r0, #3
        beq absent
FUNCTION countdown
        movw r0, #COUNTDOWN
1:      subs r0, #1
        bne 1b
FUNCTION counted
        b counted

@ Enables the clock of the peripheral whose bit r1 is in gate register r0 and waits until
@ its ready bit (at r0 + 0x400) is set.
FUNCTION enable
        ldr r2, [r0]
        orrs r2, r1
        str r2, [r0]
        add r0, r0, #0x400
FUNCTION wait_ready
        ldr r2, [r0]
        tst r2, r1
        beq wait_ready
        bx lr

FUNCTION button
        ldr r0, =RCGCGPIO
        movs r1, #0x20
        bl enable
        ldr r0, =GPIOF
        movs r1, #0x10
        str r1, [r0, #0x510]               @ PUR: SW1 on PF4 reads high while released
        str r1, [r0, #0x51C]               @ DEN
        ldr r0, =GPIO_PF4
FUNCTION wait_press
        ldr r2, [r0]
        cmp r2, #0
        bne wait_press
FUNCTION pressed
        b pressed

FUNCTION timer
        ldr r0, =RCGCTIMER
        movs r1, #1
        bl enable
        ldr r0, =TIMER0
        movs r1, #1
        str r1, [r0, #0x004]               @ TAMR: one-shot
        ldr r1, =TIME_OUT
        str r1, [r0, #0x028]               @ TAILR
        movs r1, #1
        str r1, [r0, #0x00C]               @ CTL: TAEN
FUNCTION wait_time_out
        ldr r2, [r0, #0x01C]               @ RIS
        lsls r2, r2, #31
        beq wait_time_out
FUNCTION timed_out
        b timed_out

FUNCTION absent
        ldr r0, =RCGCTIMER
        movs r1, #2
        bl enable
FUNCTION never
        b never

FUNCTION Irq0Handler
        bx lr
FUNCTION Irq1Handler
        bx lr
        .ltorg
