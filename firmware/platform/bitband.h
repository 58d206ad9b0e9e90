// The Cortex-M4 maps each bit of the first megabyte of SRAM onto a word of the alias region,
// so a single store changes one bit indivisibly.
#pragma once

#include <cstdint>

namespace bitband {

inline constexpr std::uint32_t kRegionMask = 0x000FFFFF;
inline constexpr std::uint32_t kAliasOffset = 0x02000000;

constexpr std::uint32_t aliasAddress(std::uint32_t address, unsigned bit) {
  return (address & 0xF0000000u) | kAliasOffset | ((address & kRegionMask) << 5) | (bit << 2);
}

static_assert(aliasAddress(0x20000000, 0) == 0x22000000);
static_assert(aliasAddress(0x20000104, 1) == 0x22002084);

}  // namespace bitband
