// The two driver-library operations linked into the image rather than called in the ROM.
#pragma once

#include <cstdint>

extern "C" {
void GPIOPinWrite(std::uint32_t port, std::uint8_t pins, std::uint8_t value);
void UARTClockSourceSet(std::uint32_t base, std::uint32_t source);
}
