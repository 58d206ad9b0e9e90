// The core's own word on handler entry and exit, below the board: every entry, tail-chain and
// return reaches the listener in order, named, at the cycle it happens.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "cortex_m4.h"
#include "elf_image.h"

namespace sim::test {
namespace {

struct Seen {
  unsigned exception;
  std::string name;
  bool entry;
  Cycle cycle;
  bool operator==(const Seen& other) const {
    return exception == other.exception && name == other.name && entry == other.entry;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  return out << (seen.entry ? "enter " : "leave ") << seen.name << " (" << seen.exception << ") @" << seen.cycle;
}

// A bare core with only the system control space on its bus.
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

  void write(std::uint32_t address, std::uint32_t value) { ASSERT_TRUE(core_.writeWord(address, value)); }
  void runFor(Cycle cycles) { core_.run(clock_.now() + cycles, nullptr, std::nullopt); }
  std::uint32_t read(std::uint32_t address) { return core_.readWord(address).value_or(0); }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  ElfImage image_;
  VirtualClock clock_;
  SystemControlSpace scs_;
  CortexM4 core_;
  std::vector<Seen> seen_;
};

TEST(CoreHandlerEvents, EntryTailChainPreemptionAndReturnInOrder) {
  BareCore core("interrupts");
  core.write(kRelease, 0);
  core.runFor(kSettle);
  // IRQ1 more urgent: it runs first, tail-chains into IRQ0, and preempts IRQ0 when IRQ0 pends it.
  core.write(kIpr0, 0x40 | 0x20 << 8);
  core.write(kIser0, 3);
  core.write(kIspr0, 3);
  core.write(kSelect, 0);
  core.write(kRelease, 1);
  core.runFor(kSettle);

  const std::vector<Seen> expected = {{17, "Irq1Handler", true, 0},  {17, "Irq1Handler", false, 0},
                                      {16, "Irq0Handler", true, 0},  {17, "Irq1Handler", true, 0},
                                      {17, "Irq1Handler", false, 0}, {16, "Irq0Handler", false, 0}};
  ASSERT_EQ(core.seen(), expected);
  const auto& seen = core.seen();
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(),
                             [](const Seen& a, const Seen& b) { return a.cycle < b.cycle; }));
  EXPECT_EQ(seen[2].cycle, seen[1].cycle) << "a tail-chain enters where the return left";
  EXPECT_GT(seen[1].cycle, seen[0].cycle);
}

}  // namespace
}  // namespace sim::test
