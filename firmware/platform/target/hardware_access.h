// The only place that knows the firmware runs on the chip: fixed register addresses, the ROM
// API table in the device ROM, the bit-band alias and a calibrated busy-wait.
#pragma once

#include <cstdint>

#include "bitband.h"
#include "chip/tm4c123_rom.h"
#include "hardware_seam.h"

namespace hw {

inline std::uint32_t read32(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

inline void write32(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

inline const volatile std::uintptr_t* romApiTable() {
  return reinterpret_cast<const volatile std::uintptr_t*>(tm4c123::device_rom::API_TABLE);
}

inline std::uint32_t bitBandRead(volatile std::uint32_t* word, unsigned bit) {
  return read32(bitband::aliasAddress(reinterpret_cast<std::uintptr_t>(word), bit));
}

inline void bitBandWrite(volatile std::uint32_t* word, unsigned bit, std::uint32_t value) {
  write32(bitband::aliasAddress(reinterpret_cast<std::uintptr_t>(word), bit), value);
}

inline void delayLoops(std::uint32_t loops) {
  if (loops == 0) return;
  __asm__ volatile("1: subs %0, %0, #1\n\tbne 1b" : "+r"(loops) : : "cc");
}

}  // namespace hw
