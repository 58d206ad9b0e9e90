#pragma once
// The simulated device ROM: the cross-built driver library the simulator maps at kBase. Its
// layout and trap convention are the chip description's.
#include <cstdint>
#include <span>

#include "chip/tm4c123_rom.h"

namespace sim::rom_image {

inline constexpr std::uint32_t kBase = tm4c123::device_rom::kBase;
inline constexpr std::uint32_t kApiTable = tm4c123::device_rom::API_TABLE;
using tm4c123::device_rom::isTrapAddress;
using tm4c123::device_rom::trapAddress;
using tm4c123::device_rom::trapSlot;

// The ROM's bytes, to be mapped at kBase.
std::span<const std::uint8_t> bytes();

}  // namespace sim::rom_image
