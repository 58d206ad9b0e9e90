// The firmware's one way to the hardware: register access, the device ROM's API table, the
// bit-band alias and a calibrated busy-wait. The chip's definitions are inline at fixed
// addresses (target/hardware_access.h); the host bench defines the same functions over its
// recording fakes, so a module compiles unchanged for both.
#pragma once

#include <cstdint>

namespace hw {

std::uint32_t read32(std::uint32_t address);
void write32(std::uint32_t address, std::uint32_t value);
const volatile std::uintptr_t* romApiTable();
std::uint32_t bitBandRead(volatile std::uint32_t* word, unsigned bit);
void bitBandWrite(volatile std::uint32_t* word, unsigned bit, std::uint32_t value);

// Three cycles per pass on the Cortex-M4 with zero-wait-state flash at 16 MHz: one for the
// subtract, two for the taken branch.
inline constexpr std::uint32_t kCyclesPerDelayLoop = 3;
void delayLoops(std::uint32_t loops);

}  // namespace hw
