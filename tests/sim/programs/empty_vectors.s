@ An image whose vector table was left empty.
        .syntax unified
        .thumb
        .text
        .word 0
        .word 0
        .thumb_func
start:  b start
