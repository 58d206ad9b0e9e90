// The receive line the host types into: one byte a frame, at the rate the board transmits.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/receive_line.h"
#include "sim/uart_model.h"
#include "sim/virtual_clock.h"

namespace {

using sim::Cycle;
using sim::ReceiveLine;

constexpr Cycle kFrame = 1389;  // 8N1 at 115200 baud before the board has sent anything

using Deliveries = std::vector<std::pair<char, Cycle>>;

// A run that stops at each due cycle, as the command line's does.
Deliveries runUntilEmpty(ReceiveLine& line) {
  Deliveries delivered;
  while (const std::optional<Cycle> due = line.nextDue()) {
    line.deliverDue(*due, [&](std::uint8_t byte) { delivered.emplace_back(static_cast<char>(byte), *due); });
  }
  return delivered;
}

TEST(ReceiveLine, AWholePasteLeavesOneFrameABytePastTheMomentItWasTyped) {
  ReceiveLine line;
  constexpr Cycle kTyped = 50'000;
  line.type("ab\r", kTyped);
  line.deliverDue(kTyped, [](std::uint8_t) { FAIL() << "delivered before its stop bit"; });
  EXPECT_EQ(runUntilEmpty(line), (Deliveries{{'a', kTyped + kFrame}, {'b', kTyped + 2 * kFrame}, {'\r', kTyped + 3 * kFrame}}));
  EXPECT_EQ(line.nextDue(), std::nullopt);
}

TEST(ReceiveLine, ALateLookDeliversWhatIsDueAndKeepsTheRestPaced) {
  ReceiveLine line;
  line.type("wxyz", 1000);
  std::string got;
  line.deliverDue(1000 + 2 * kFrame + 10, [&](std::uint8_t byte) { got.push_back(static_cast<char>(byte)); });
  EXPECT_EQ(got, "wx");
  EXPECT_EQ(line.nextDue(), 1000 + 3 * kFrame);
}

// Typing more while the line is busy queues behind it; typing after it fell idle starts anew.
TEST(ReceiveLine, BytesTypedLaterQueueBehindOrStartWhenTheyAreTyped) {
  ReceiveLine line;
  line.type("a", 0);
  line.type("b", 10);  // while 'a' is still on the line
  EXPECT_EQ(runUntilEmpty(line), (Deliveries{{'a', kFrame}, {'b', 2 * kFrame}}));
  line.type("c", 2 * kFrame + 5);  // immediately after 'b': the line was never idle long
  line.type("d", 100'000);
  EXPECT_EQ(runUntilEmpty(line), (Deliveries{{'c', 3 * kFrame + 5}, {'d', 4 * kFrame + 5}}));
  line.type("e", 200'000);
  EXPECT_EQ(runUntilEmpty(line), (Deliveries{{'e', 200'000 + kFrame}}));
}

TEST(ReceiveLine, TheRateFollowsWhatUartZeroTransmitsAt) {
  constexpr Cycle kSlowFrame = 16667;  // 9600 baud
  ReceiveLine line;
  line.onUartTransmit(1, sim::WireByte{'>', 0, 5000});  // another UART: no say
  line.onUartTransmit(0, sim::WireByte{'>', 0, kSlowFrame});
  line.type("kl", kSlowFrame);
  EXPECT_EQ(runUntilEmpty(line), (Deliveries{{'k', 2 * kSlowFrame}, {'l', 3 * kSlowFrame}}));
}

TEST(ReceiveLine, TypingNothingLeavesTheLineIdle) {
  ReceiveLine line;
  line.type("", 100);
  EXPECT_EQ(line.nextDue(), std::nullopt);
  EXPECT_EQ(line.lastDue(), std::nullopt);
}

TEST(ReceiveLine, TheLastByteIsDueAFrameABytePastTheFirst) {
  ReceiveLine line;
  line.type("abcd", 500);
  EXPECT_EQ(line.lastDue(), 500 + 4 * kFrame);
  line.deliverDue(500 + kFrame, [](std::uint8_t) {});
  EXPECT_EQ(line.lastDue(), 500 + 4 * kFrame) << "delivering the first does not move the last";
}

// Left to the clock, each byte comes from an event at its stop bit: a run that reaches the event
// late delivers then, and the next byte still keeps to the line's pace.
TEST(ReceiveLine, OnTheClockEachByteArrivesFromItsOwnEvent) {
  sim::VirtualClock clock;
  Deliveries delivered;
  ReceiveLine line;
  line.deliverOn(clock, [&](std::uint8_t byte) { delivered.emplace_back(static_cast<char>(byte), clock.now()); });
  line.type("ab", 0);
  EXPECT_EQ(clock.nextEventAt(), kFrame);
  EXPECT_TRUE(clock.hasStateEvents()) << "a byte on its way changes the board";
  clock.advanceTo(kFrame + 300);
  clock.runDue();
  EXPECT_EQ(clock.nextEventAt(), 2 * kFrame);
  clock.advanceTo(2 * kFrame);
  clock.runDue();
  EXPECT_EQ(delivered, (Deliveries{{'a', kFrame + 300}, {'b', 2 * kFrame}}));
  EXPECT_EQ(clock.nextEventAt(), std::nullopt);
}

TEST(ReceiveLine, ALineThatGoesAwayTakesItsPendingDeliveryWithIt) {
  sim::VirtualClock clock;
  int delivered = 0;
  {
    ReceiveLine line;
    line.type("xy", 0);  // typed before it was put on the clock
    line.deliverOn(clock, [&](std::uint8_t) { ++delivered; });
    ASSERT_EQ(clock.nextEventAt(), kFrame);
  }
  EXPECT_EQ(clock.nextEventAt(), std::nullopt);
  clock.advanceTo(10 * kFrame);
  clock.runDue();
  EXPECT_EQ(delivered, 0);
}

}  // namespace
