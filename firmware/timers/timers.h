// The game clock: two half-second countdowns with pause flags, the LED heartbeats, and the
// start-up of the board. Counting and display run in the timer handlers; main's loop turns
// button presses into pause toggles.
#pragma once

#include <cstdint>

extern "C" {

// Shared between the handlers and the pause loop, so every access goes to memory.
extern volatile std::int32_t cOne;         // clock one ("T1"), in half-second counts
extern volatile std::int32_t cTwo;         // clock two ("T2")
extern volatile std::int32_t TurnOffCone;  // clock one stands still while this is 1
extern volatile std::int32_t TurnOffCtwo;  // clock two stands still while this is 1
// LED phases: bit 0 for port F pin 1 (one-second tick), bit 1 for pin 2 (half-second tick).
// Each handler changes only its own bit, through the bit-band alias.
extern volatile std::uint32_t g_ui32Flags;

// Routes UART0 to PA0/PA1, clocks it from the internal oscillator and binds the console to it.
void ConfigureUART();

void Timer0IntHandler();  // Timer 0A time-out, once a second
void Timer1IntHandler();  // Timer 1A time-out, twice a second

}  // extern "C"
