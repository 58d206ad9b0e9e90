// An NMI or a hard fault parks the processor in its handler for good: the clock stops
// printing and blinking.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "image_support.h"

namespace {

struct ParkCase {
  const char* name;
  std::function<void(sim::Simulator&)> force;
  const char* handler;
};

void PrintTo(const ParkCase& c, std::ostream* os) { *os << c.name; }

class Parking : public ::testing::TestWithParam<ParkCase> {};

TEST_P(Parking, ProcessorStaysInItsHandlerAndTheClockStops) {
  const ParkCase& c = GetParam();
  image::BootedImage image;
  // Between two ticks, when the previous tick's bytes have long left the wire.
  image.runTo(image.halfSecondTick(1) + image::kHalfSecond / 2);
  const std::size_t bytesBefore = image.sim.uart0Wire().size();
  const std::size_t led1Before = image.sim.pinHistory('F', 1).size();
  const std::size_t led2Before = image.sim.pinHistory('F', 2).size();

  const sim::Cycle forcedAt = image.sim.now();
  c.force(image.sim);
  const sim::RunResult result = image.sim.runFor(4 * image::kHalfSecond);
  EXPECT_EQ(result.reason, sim::StopReason::Parked) << result.message;
  ASSERT_TRUE(image.sim.parked());
  EXPECT_EQ(image.sim.parked()->handler, c.handler);
  // Taken at once, above every configurable priority, and the handler is a branch to itself.
  constexpr sim::Cycle kPrompt = 1000;
  EXPECT_LT(image.sim.parked()->cycle - forcedAt, kPrompt);
  // Parked or not, further running must not bring the clock back.
  image.sim.runFor(4 * image::kHalfSecond);
  EXPECT_EQ(image.sim.uart0Wire().size(), bytesBefore);
  EXPECT_EQ(image.sim.pinHistory('F', 1).size(), led1Before);
  EXPECT_EQ(image.sim.pinHistory('F', 2).size(), led2Before);
  EXPECT_EQ(image.sim.parked()->handler, c.handler);
}

INSTANTIATE_TEST_SUITE_P(
    Board, Parking,
    ::testing::Values(ParkCase{"Nmi", [](sim::Simulator& s) { s.forceNmi(); }, "NmiSR"},
                      ParkCase{"HardFault", [](sim::Simulator& s) { s.forceHardFault(); },
                               "FaultISR"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
