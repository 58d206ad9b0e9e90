// The registers the debugger sees and the XML that tells gdb about them: the M-profile core
// registers, the system registers and the FPU's double registers (gdb derives s0-s31 from
// d0-d15 itself).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace sim::gdb
