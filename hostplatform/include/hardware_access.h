// Host stand-in for the firmware's hardware seam: the same names as on the chip, answered by
// the recording fakes of fake_platform.h instead of fixed addresses.
#pragma once

#include <cstdint>

#include "bitband.h"

namespace hw {

std::uint32_t read32(std::uint32_t address);
void write32(std::uint32_t address, std::uint32_t value);
const volatile std::uintptr_t* romApiTable();
std::uint32_t bitBandRead(volatile std::uint32_t* word, unsigned bit);
void bitBandWrite(volatile std::uint32_t* word, unsigned bit, std::uint32_t value);

inline constexpr std::uint32_t kCyclesPerDelayLoop = 3;
void delayLoops(std::uint32_t loops);

}  // namespace hw
