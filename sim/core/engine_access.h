// The two things every part of the core does with the Unicorn engine: a call that must not
// fail, and a core register as a 32-bit value.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

inline void check(uc_err result, const char* what) {
  if (result != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(result));
}

class Registers {
 public:
  explicit Registers(uc_engine* engine) : engine_(engine) {}

  std::uint32_t read(int reg) const {
    std::uint32_t value = 0;
    uc_reg_read(engine_, reg, &value);
    return value;
  }
  // A PC write takes the execution state from bit 0, so every PC written carries it.
  void write(int reg, std::uint32_t value) { uc_reg_write(engine_, reg, &value); }
  void setIpsr(std::uint32_t number) {
    write(UC_ARM_REG_IPSR, number);
    // Unicorn 2.0.1 caches mode flags that only a flags write refreshes.
    write(UC_ARM_REG_APSR_NZCV, read(UC_ARM_REG_APSR_NZCV));
  }

 private:
  uc_engine* engine_;
};

}  // namespace sim
