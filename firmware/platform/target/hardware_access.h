// The only place that knows the firmware runs on the chip: fixed register addresses, the ROM
// API table in the device ROM, the bit-band alias and a calibrated busy-wait. The host bench
// supplies a header of the same name with recording stand-ins.
#pragma once

#include <cstdint>

#include "bitband.h"

namespace hw {

inline constexpr std::uint32_t kRomApiTable = 0x01000010;

inline std::uint32_t read32(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

inline void write32(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

inline const volatile std::uintptr_t* romApiTable() {
  return reinterpret_cast<const volatile std::uintptr_t*>(kRomApiTable);
}

inline std::uint32_t bitBandRead(volatile std::uint32_t* word, unsigned bit) {
  return read32(bitband::aliasAddress(reinterpret_cast<std::uintptr_t>(word), bit));
}

inline void bitBandWrite(volatile std::uint32_t* word, unsigned bit, std::uint32_t value) {
  write32(bitband::aliasAddress(reinterpret_cast<std::uintptr_t>(word), bit), value);
}

// Three cycles per pass on the Cortex-M4 with zero-wait-state flash at 16 MHz: one for the
// subtract, two for the taken branch.
inline constexpr std::uint32_t kCyclesPerDelayLoop = 3;

inline void delayLoops(std::uint32_t loops) {
  if (loops == 0) return;
  __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(loops) : : "cc");
}

}  // namespace hw
