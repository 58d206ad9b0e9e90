// The TM4C123GH6PM's address map as the simulator lays it out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim::memory {

inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 256 * 1024;
inline constexpr std::uint32_t kRomBase = 0x01000000;
inline constexpr std::uint32_t kRomMapSize = 64 * 1024;  // the device ROM's aperture we map
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 32 * 1024;
inline constexpr std::uint32_t kSramBitBandBase = 0x22000000;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;
inline constexpr std::uint32_t kPeripheralBitBandBase = 0x42000000;
inline constexpr std::uint32_t kBitBandFactor = 32;  // one alias word per bit
inline constexpr std::uint32_t kBitBandRegionSize = 1u << 20;  // the first MiB is aliased
inline constexpr std::uint32_t kSystemControlSpace = 0xE000E000;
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
