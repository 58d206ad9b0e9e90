// The board's two push buttons on port F, read through a four-sample debouncer.
// Every byte of this module holds a button in the bit of its port F pin number.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t BUTTON_PIN4 = 0x10;  // pauses clock one
inline constexpr std::uint8_t BUTTON_PIN0 = 0x01;  // pauses clock two
inline constexpr std::uint8_t BUTTON_ALL = BUTTON_PIN4 | BUTTON_PIN0;

extern "C" {
// Makes both pins pulled-up inputs and takes their present levels as the debounced state.
void ButtonsInit();
// One debouncer step. Returns the debounced buttons, 1 = pressed (other bits read 1).
// pui8Delta (may be null) receives the buttons whose debounced state this call changed;
// pui8RawState (may be null) this call's undebounced levels, 1 = pressed.
std::uint8_t ButtonsPoll(std::uint8_t* pui8Delta, std::uint8_t* pui8RawState);
}
