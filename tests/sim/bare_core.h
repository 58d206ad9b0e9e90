// A bare core below the board: the system control space alone on its bus, with whatever
// stand-in peripherals a test attaches, and every handler entry and exit recorded.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core_test_support.h"
#include "cortex_m4.h"
#include "elf_image.h"

namespace sim::test {

struct Seen {
  unsigned exception;
  std::string name;
  bool entry;
  Cycle cycle;
  bool operator==(const Seen& other) const {
    return exception == other.exception && name == other.name && entry == other.entry;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << (seen.entry ? "enter " : "leave ") << seen.name << " (" << seen.exception << ") @" << seen.cycle;
}

class BareCore {
 public:
  explicit BareCore(const std::string& program)
      : image_(ElfImage::read(programPath(program))), core_(clock_, scs_, [](const ClockGate&) { return true; }) {
    core_.attach(scs_);
    for (const LoadSegment& segment : image_.segments()) {
      std::copy(segment.bytes.begin(), segment.bytes.end(), core_.flash().begin() + segment.address);
    }
    core_.setNamer([this](std::uint32_t address) { return image_.functionAt(address); });
    core_.setHandlerListener([this](const HandlerEvent& event) {
      seen_.push_back({event.exception, std::string(event.name), event.entry, event.cycle});
    });
    core_.reset();
  }

  // The NVIC's inputs, for a stand-in peripheral's interrupt lines.
  InterruptSink& nvic() { return scs_; }
  // Its window is on the bus from now on; it must not go before the last run.
  void attach(Peripheral& peripheral) { core_.attach(peripheral); }
  void write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(core_.writeWord(address, value)); }
  void runFor(Cycle cycles) { core_.run(clock_.now() + cycles, nullptr, std::nullopt); }
  // Stops before the instruction at the function's entry executes.
  StopReason runTo(std::string_view function) {
    const auto address = image_.symbol(function);
    EXPECT_TRUE(address.has_value()) << function;
    return core_.run(clock_.now() + kSettle, nullptr, address.value_or(0)).reason;
  }
  Cycle now() const { return clock_.now(); }
  std::uint32_t readWord(std::uint32_t address) { return core_.readWord(address).value_or(0); }
  std::uint32_t reg(int unicornRegister) const { return core_.reg(unicornRegister); }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  ElfImage image_;
  VirtualClock clock_;
  SystemControlSpace scs_;
  CortexM4 core_;
  std::vector<Seen> seen_;
};

}  // namespace sim::test
