#pragma once
// The simulated device ROM: the cross-built driver library the simulator maps at kBase,
// and the trap convention for ROM table slots the firmware does not use.
#include <cstdint>
#include <span>
#include <utility>

#include "chip/tm4c123_registers.h"

namespace sim::rom_image {

inline constexpr std::uint32_t kBase = tm4c123::memory::ROM_BASE;
// Word 4 of the ROM: address of the API table (one word per group, each a table of slots).
inline constexpr std::uint32_t kApiTable = kBase + 0x10;

// Unused slots point here (bit 0 set for Thumb); nothing is mapped in this window, so a
// fetch from it names the missing operation instead of running stray code.
inline constexpr std::uint32_t kTrapBase = 0x01F00000;
inline constexpr std::uint32_t kTrapSize = 0x10000;
inline constexpr std::uint32_t kTrapGroupStride = 0x100;
inline constexpr std::uint32_t kTrapSlotStride = 4;

constexpr bool isTrapAddress(std::uint32_t address) {
  return address >= kTrapBase && address < kTrapBase + kTrapSize;
}

// Trap address (without the Thumb bit) of a (group, slot) pair.
constexpr std::uint32_t trapAddress(unsigned group, unsigned slot) {
  return kTrapBase + group * kTrapGroupStride + slot * kTrapSlotStride;
}

// (group, slot) named by a fetch address inside the trap window; the Thumb bit is ignored.
constexpr std::pair<unsigned, unsigned> trapSlot(std::uint32_t address) {
  const std::uint32_t offset = (address & ~std::uint32_t{1}) - kTrapBase;
  return {offset / kTrapGroupStride, (offset % kTrapGroupStride) / kTrapSlotStride};
}

// The ROM's bytes, to be mapped at kBase.
std::span<const std::uint8_t> bytes();

}  // namespace sim::rom_image
