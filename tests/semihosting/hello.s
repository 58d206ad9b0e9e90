@ A bench image of the kind other simulators run: it prints through semihosting (SYS_WRITE0,
@ SYS_WRITEC, and SYS_WRITE through the ":tt" handles SYS_OPEN gives for stdout and stderr),
@ reads the clocks, and ends with SYS_EXIT_EXTENDED, status 7. A call that answers wrongly ends it with
@ status 3 and the name of the call on stdout. Flash at 0 and SRAM at 0x20000000 are on the
@ TM4C123 and on QEMU's mps2-an386 alike.
        .syntax unified
        .cpu cortex-m4
        .thumb

        .equ SYS_OPEN, 0x01
        .equ SYS_WRITEC, 0x03
        .equ SYS_WRITE0, 0x04
        .equ SYS_WRITE, 0x05
        .equ SYS_CLOCK, 0x10
        .equ SYS_ERRNO, 0x13
        .equ SYS_EXIT_EXTENDED, 0x20
        .equ SYS_ELAPSED, 0x30
        .equ SYS_TICKFREQ, 0x31
        .equ APPLICATION_EXIT, 0x20026
        .equ TT_WRITE_MODE, 4             @ ":tt" opened "w" is stdout
        .equ TT_APPEND_MODE, 8            @ and opened "a" is stderr
        .equ SCRATCH, 0x20000000          @ parameter blocks built at run time

        .text
        .word 0x20001000
        .word reset
        .rept 14
        .word fault
        .endr

        .macro CALL operation, block
        movs r0, #\operation
        ldr r1, =\block
        bkpt 0xAB
        .endm

        @ Ends with status 3 after naming the call that failed, if the flags say `ne`.
        .macro CHECK name
        ldr r1, =\name
        bne failed
        .endm

        .thumb_func
reset:
        CALL SYS_WRITE0, greeting
        CALL SYS_WRITEC, bang
        CALL SYS_WRITEC, newline
        movs r4, #TT_WRITE_MODE
        ldr r5, =via_stdout
        movs r6, #via_stdout_end - via_stdout
        bl write_tt
        movs r4, #TT_APPEND_MODE
        ldr r5, =via_stderr
        movs r6, #via_stderr_end - via_stderr
        bl write_tt

        CALL SYS_CLOCK, zero              @ centiseconds: not the -1 of a failure
        adds r0, #1
        cmp r0, #0
        beq 1f
        cmp r0, r0
1:      CHECK name_clock
        CALL SYS_TICKFREQ, zero
        cmp r0, #0
        ble 2f
        cmp r0, r0
        b 3f
2:      cmp r0, #1
3:      CHECK name_tickfreq
        movs r0, #SYS_ELAPSED
        ldr r1, =SCRATCH + 16
        bkpt 0xAB
        cmp r0, #0
        CHECK name_elapsed

        ldr r0, =SCRATCH + 24
        movs r1, #0
        str r1, [r0]
        CALL SYS_WRITE0, farewell
        CALL SYS_EXIT_EXTENDED, exit_block
spin:   b spin

        @ Opens ":tt" in mode r4 and writes r6 bytes from r5 through the handle.
        .thumb_func
write_tt:
        ldr r2, =SCRATCH
        ldr r3, =tt_name
        str r3, [r2]
        str r4, [r2, #4]
        movs r3, #3
        str r3, [r2, #8]
        movs r0, #SYS_OPEN
        mov r1, r2
        bkpt 0xAB
        adds r3, r0, #1                   @ -1: the open failed
        ldr r1, =name_open
        beq failed
        str r0, [r2]
        str r5, [r2, #4]
        str r6, [r2, #8]
        movs r0, #SYS_WRITE
        mov r1, r2
        bkpt 0xAB
        cmp r0, #0                        @ nothing left unwritten
        CHECK name_write
        bx lr

        .thumb_func
failed:
        movs r0, #SYS_WRITE0
        bkpt 0xAB
        CALL SYS_EXIT_EXTENDED, failed_block
        b spin

        .thumb_func
fault:  b fault

        .ltorg
        .align 2
exit_block:     .word APPLICATION_EXIT, 7
failed_block:   .word APPLICATION_EXIT, 3
zero:           .word 0

greeting:       .asciz "semihosting: hello from a bench image"
bang:           .ascii "!"
newline:        .ascii "\n"
tt_name:        .asciz ":tt"
via_stdout:     .ascii "written with SYS_WRITE to :tt opened for writing (stdout)\n"
via_stdout_end:
via_stderr:     .ascii "written with SYS_WRITE to :tt opened for appending (stderr)\n"
via_stderr_end:
farewell:       .asciz "clock, tick frequency and elapsed ticks answered; exiting with status 7\n"
name_write:     .asciz "SYS_WRITE failed\n"
name_open:      .asciz "SYS_OPEN of :tt failed\n"
name_clock:     .asciz "SYS_CLOCK failed\n"
name_tickfreq:  .asciz "SYS_TICKFREQ failed\n"
name_elapsed:   .asciz "SYS_ELAPSED failed\n"
