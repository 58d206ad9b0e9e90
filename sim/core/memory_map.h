// The TM4C123GH6PM's address map as the simulator lays it out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "chip/tm4c123_registers.h"

namespace sim::memory {

inline constexpr std::uint32_t kFlashBase = tm4c123::memory::FLASH_BASE;
inline constexpr std::uint32_t kFlashSize = tm4c123::memory::FLASH_SIZE;
inline constexpr std::uint32_t kRomBase = tm4c123::memory::ROM_BASE;
inline constexpr std::uint32_t kSramBase = tm4c123::memory::SRAM_BASE;
inline constexpr std::uint32_t kSramSize = tm4c123::memory::SRAM_SIZE;
inline constexpr std::uint32_t kSramBitBandBase = tm4c123::memory::SRAM_BITBAND_BASE;
inline constexpr std::uint32_t kPeripheralBase = tm4c123::memory::PERIPHERAL_BASE;
inline constexpr std::uint32_t kPeripheralBitBandBase = tm4c123::memory::PERIPHERAL_BITBAND_BASE;
inline constexpr std::uint32_t kBitBandFactor = tm4c123::memory::BITBAND_FACTOR;
inline constexpr std::uint32_t kBitBandRegionSize = tm4c123::memory::BITBAND_REGION_SIZE;
// Nothing on this chip answers here (the core's external RAM space): the engine's scratch.
inline constexpr std::uint32_t kScratchBase = 0x60000000;
inline constexpr std::uint32_t kSystemRegion = 0xE0000000;  // from here to the top: execute-never
inline constexpr std::uint32_t kPageSize = 0x1000;  // the engine maps 4 KiB pages

constexpr bool inFlash(std::uint64_t address, std::uint64_t size = 1) {
  return address + size <= kFlashBase + kFlashSize;
}
constexpr bool inSram(std::uint64_t address, std::uint64_t size = 1) {
  return address >= kSramBase && address + size <= kSramBase + kSramSize;
}
constexpr bool fitsLoadable(std::uint64_t address, std::uint64_t size) {
  return inFlash(address, size) || inSram(address, size);
}
// The alias of the peripheral window starting at `base`.
constexpr std::uint32_t peripheralAlias(std::uint32_t base) {
  return kPeripheralBitBandBase + (base - kPeripheralBase) * kBitBandFactor;
}

inline std::string hex(std::uint32_t value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace sim::memory
