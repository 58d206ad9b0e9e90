// The two ticks on the real image: the bytes of the start-up and of each half-second tick,
// their timing, the LED heartbeats, and a minute of running.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "image_support.h"
#include "sim/uart_model.h"

namespace {

using image::BootedImage;
using image::ClockReference;

// From the time-out to the LED write: exception entry, the time-out acknowledge and the
// phase flip through the bit-band alias; some hundred instructions at most.
constexpr sim::Cycle kLedLatency = 400;
// From the time-out to the first byte on the wire: the above plus the formatter's path.
constexpr sim::Cycle kFirstByteLatency = 3000;
// A one-second tick is taken first when both time out together, but one that times out while
// the half-second tick prints (interrupts masked for up to a tick's line time) waits for it.
constexpr sim::Cycle kLateOneSecondTick = 60 * 1390;

std::string wireText(const std::vector<sim::WireByte>& wire, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < wire.size(); ++i)
    text += static_cast<char>(wire[i].value);
  return text;
}

std::size_t bytesStartedBefore(const std::vector<sim::WireByte>& wire, sim::Cycle cycle) {
  std::size_t count = 0;
  while (count < wire.size() && wire[count].startCycle < cycle) ++count;
  return count;
}

// The pin's changes from `since` on must come at `expected(n)` within [0, tolerance], alternating
// from high.
void expectToggles(const std::vector<sim::LevelChange>& history, sim::Cycle since, unsigned count,
                   const std::function<sim::Cycle(unsigned)>& expected, sim::Cycle tolerance) {
  std::vector<sim::LevelChange> changes;
  for (const sim::LevelChange& change : history) {
    if (change.cycle >= since) changes.push_back(change);
  }
  ASSERT_EQ(changes.size(), count);
  for (unsigned n = 0; n < count; ++n) {
    SCOPED_TRACE("toggle " + std::to_string(n));
    EXPECT_EQ(changes[n].high, n % 2 == 0);
    EXPECT_GE(changes[n].cycle, expected(n));
    EXPECT_LE(changes[n].cycle, expected(n) + tolerance);
  }
}

TEST(Ticks, StartupTextThenTheFirstTickHalfASecondAfterTheTimersStart) {
  BootedImage image;
  const sim::Cycle firstTick = image.halfSecondTick(0);
  image.runTo(firstTick + image::kHalfSecond / 2);

  const auto& wire = image.sim.uart0Wire();
  const std::size_t startup = bytesStartedBefore(wire, firstTick);
  EXPECT_EQ(wireText(wire, 0, startup), ClockReference::startupText());

  ClockReference reference;
  const std::string firstTickText = reference.tick();
  EXPECT_EQ(firstTickText,
            std::string(
                "\x1b[2J\x1b[HPendravine\r\n\rT1: 4000  T2: 3999\x1b[K\rT1: 3999  T2: 3999\x1b[K"));
  EXPECT_EQ(wireText(wire, startup, wire.size()), firstTickText);

  ASSERT_LT(startup, wire.size());
  const sim::Cycle firstByte = wire[startup].startCycle;
  std::cout << "first tick's first byte " << firstByte - firstTick
            << " cycles after the time-out\n";
  EXPECT_GE(firstByte, firstTick);
  EXPECT_LE(firstByte, firstTick + kFirstByteLatency);

  // 115200 baud from the 16 MHz PIOSC: 16 × (8 + 44/64) clocks a bit, ten bits a frame.
  constexpr sim::Cycle kFrame = 1390;
  for (std::size_t i = startup; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].endCycle - wire[i].startCycle, kFrame) << "byte " << i;
  }

  // The 16-byte FIFO takes the first bytes at once, so the tick waits with interrupts masked
  // for the line time of the rest only, plus its own formatting.
  const sim::Cycle masked = image.sim.longestInterruptsMasked();
  const sim::Cycle lineBound = (firstTickText.size() - sim::UartModel::kFifoDepth) * kFrame;
  std::cout << "longest interrupts-masked stretch: " << sim::secondsFromCycles(masked) * 1e6
            << " us; line-time bound " << sim::secondsFromCycles(lineBound) * 1e6 << " us for "
            << firstTickText.size() << " bytes\n";
  RecordProperty("longest_masked_us", static_cast<int>(sim::secondsFromCycles(masked) * 1e6));
  EXPECT_LT(masked, firstTickText.size() * kFrame);
}

TEST(Ticks, LedsToggleEveryHalfSecondAndEverySecond) {
  BootedImage image;
  constexpr unsigned kHalfSecondTicks = 8;
  image.runTo(image.halfSecondTick(kHalfSecondTicks - 1) + image::kHalfSecond / 2);

  expectToggles(
      image.sim.pinHistory('F', 2), image.timer1Start, kHalfSecondTicks,
      [&](unsigned n) { return image.halfSecondTick(n); }, kLedLatency);
  expectToggles(
      image.sim.pinHistory('F', 1), image.timer0Start, kHalfSecondTicks / 2,
      [&](unsigned n) { return image.oneSecondTick(n); }, kLedLatency + kLateOneSecondTick);
}

// The counters start the minute where their printed width changes: clock one crosses
// 1000 to 999, clock two 10 to 9, 0 to -1 and -9 to -10.
TEST(Ticks, AMinuteOfRunningCountsEveryTickAndEveryByte) {
  BootedImage image;
  constexpr unsigned kSeconds = 60;
  constexpr int kOneAtStart = 1020;
  constexpr int kTwoAtStart = 30;
  image.sim.writeWord(image::variableAddress(image.sim, "cOne"), kOneAtStart);
  image.sim.writeWord(image::variableAddress(image.sim, "cTwo"), kTwoAtStart);
  image.runTo(image.timer1Start + kSeconds * image::kOneSecond + image::kHalfSecond / 2);

  const auto stats = image.sim.handlerStats();
  ASSERT_TRUE(stats.contains("Timer1IntHandler") && stats.contains("Timer0IntHandler"));
  EXPECT_EQ(stats.at("Timer1IntHandler").entries, 2u * kSeconds);
  EXPECT_EQ(stats.at("Timer0IntHandler").entries, kSeconds);

  ClockReference reference(kOneAtStart, kTwoAtStart);
  std::string expected = ClockReference::startupText();
  for (unsigned n = 0; n < 2 * kSeconds; ++n) expected += reference.tick();
  EXPECT_EQ(image.sim.uart0Wire().size(), expected.size());
  EXPECT_EQ(image.sim.uart0Text(), expected);
  EXPECT_EQ(static_cast<int>(image.sim.readWord(image::variableAddress(image.sim, "cOne"))),
            reference.one());
  EXPECT_EQ(static_cast<int>(image.sim.readWord(image::variableAddress(image.sim, "cTwo"))),
            reference.two());

  const std::uint32_t lowWater = image.sim.stackLowWater();
  const std::uint32_t stackTop = image.sim.initialStackPointer();
  EXPECT_GT(lowWater, 0x20000000u) << "the 256-byte stack overflowed";
  const std::uint32_t used = stackTop - lowWater;
  std::cout << "stack used: " << used << " of 256 bytes\n";
  RecordProperty("stack_bytes_used", static_cast<int>(used));
}

}  // namespace
