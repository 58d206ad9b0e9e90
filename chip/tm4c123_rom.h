// The device ROM's layout: where the API table sits, and the trap window that every unused slot
// of the simulated ROM points into. The ROM image is built to it and the simulator decodes a
// fetch from the window with it, so both take it from here.
#pragma once

#include <cstdint>
#include <utility>

#include "chip/tm4c123_registers.h"

namespace tm4c123::device_rom {

inline constexpr std::uint32_t kBase = memory::ROM_BASE;
// Word 4 of the ROM: address of the API table (one word per group, each a table of slots).
inline constexpr std::uint32_t API_TABLE = kBase + 0x10;

// Nothing is mapped in this window, so a fetch from it names the missing operation instead of
// running stray code.
inline constexpr std::uint32_t TRAP_BASE = 0x01F00000;
inline constexpr std::uint32_t TRAP_SIZE = 0x10000;
inline constexpr std::uint32_t TRAP_GROUP_STRIDE = 0x100;
inline constexpr std::uint32_t TRAP_SLOT_STRIDE = 4;
// Each group's table has one word for every trap address the window gives the group.
inline constexpr std::uint32_t SLOTS_PER_GROUP = TRAP_GROUP_STRIDE / TRAP_SLOT_STRIDE;

constexpr bool isTrapAddress(std::uint32_t address) {
  return address >= TRAP_BASE && address < TRAP_BASE + TRAP_SIZE;
}

// Trap address (without the Thumb bit) of a (group, slot) pair.
constexpr std::uint32_t trapAddress(unsigned group, unsigned slot) {
  return TRAP_BASE + group * TRAP_GROUP_STRIDE + slot * TRAP_SLOT_STRIDE;
}

// (group, slot) named by a fetch address inside the trap window; the Thumb bit is ignored.
constexpr std::pair<unsigned, unsigned> trapSlot(std::uint32_t address) {
  const std::uint32_t offset = (address & ~std::uint32_t{1}) - TRAP_BASE;
  return {offset / TRAP_GROUP_STRIDE, (offset % TRAP_GROUP_STRIDE) / TRAP_SLOT_STRIDE};
}

}  // namespace tm4c123::device_rom
