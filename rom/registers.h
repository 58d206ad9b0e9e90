// Register access for the device ROM. The ROM keeps no state of its own: every operation
// reads and writes the peripheral's registers directly, so all accesses are volatile.
#pragma once

#include <cstdint>

namespace romhw {

inline std::uint32_t read(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

inline void write(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

inline void setBits(std::uint32_t address, std::uint32_t bits) {
  write(address, read(address) | bits);
}

inline void clearBits(std::uint32_t address, std::uint32_t bits) {
  write(address, read(address) & ~bits);
}

// Sets `bits` when `on`, clears them otherwise.
inline void assignBits(std::uint32_t address, std::uint32_t bits, bool on) {
  if (on) {
    setBits(address, bits);
  } else {
    clearBits(address, bits);
  }
}

}  // namespace romhw
