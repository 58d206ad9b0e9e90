// The EK-TM4C123GXL around its TM4C123GH6PM, as far as the firmware and the simulator both rely
// on it: the crystal on the main oscillator, which the image runs its system clock from, undivided.
#pragma once

#include <cstdint>

namespace ek_tm4c123gxl {

inline constexpr std::uint32_t MAIN_OSCILLATOR_HZ = 16'000'000;

}  // namespace ek_tm4c123gxl
