// What the debugger is told about the target: the registers it sees and the XML that tells gdb
// about them (the M-profile core registers, the system registers and the FPU's double
// registers; gdb derives s0-s31 from d0-d15 itself), and the memory map.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

enum class RegisterId : std::uint8_t {
  R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, Sp, Lr, Pc, Xpsr,
  Msp, Psp, Primask, Basepri, Faultmask, Control,
  D0, D15 = D0 + 15, Fpscr,
};

struct RegisterInfo {
  RegisterId id;
  std::string_view name;
  unsigned bits;
  unsigned number;  // the number in `p`/`P` packets and the order in `g`
};

// In ascending number, which is also the layout of the `g` packet.
std::span<const RegisterInfo> registers();
const RegisterInfo* registerByNumber(unsigned number);

// target.xml: the annex gdb reads with qXfer:features:read.
const std::string& targetXml();

// gdb writes flash only through the vFlash packets (its `load`), in whole erase blocks, and
// plants hardware breakpoints there; ROM it never writes; outside every region it reads nothing.
enum class MemoryKind { Ram, Rom, Flash };
struct MemoryRegion {
  MemoryKind kind;
  std::uint32_t start;
  std::uint32_t length;
  std::uint32_t blockSize = 0;  // flash only: the erase block
  bool contains(std::uint64_t address, std::uint64_t size) const {
    return address >= start && address + size <= std::uint64_t{start} + length;
  }
};

// The annex gdb reads with qXfer:memory-map:read.
std::string memoryMapXml(std::span<const MemoryRegion> regions);

}  // namespace sim::gdb
