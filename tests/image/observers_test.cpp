// Front ends subscribe to the board: every one of them hears every byte, every pin edge (the
// bounce of an input included) and every reset, and may leave in the middle of an event.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "image_support.h"
#include "sim/board_observer.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace {

using image::BootedImage;

class Listener : public sim::BoardObserver {
 public:
  void onUartTransmit(unsigned uart, const sim::WireByte& byte) override {
    if (uart == 0) text.push_back(static_cast<char>(byte.value));
    lastByteEnd = byte.endCycle;
  }
  void onUartReceive(unsigned uart, std::uint8_t byte, sim::Cycle cycle) override {
    received.push_back({uart, byte, cycle});
  }
  void onPinChange(const sim::PinEvent& event) override { pins.push_back(event); }
  void onBoardReset(sim::Cycle cycle) override { resets.push_back(cycle); }
  void onHandler(const sim::HandlerEvent& event) override {
    handlers.push_back({event.exception, std::string(event.name), event.entry, event.cycle});
  }

  struct Received {
    unsigned uart;
    std::uint8_t byte;
    sim::Cycle cycle;
  };
  std::string text;
  sim::Cycle lastByteEnd = 0;
  std::vector<Received> received;
  std::vector<sim::PinEvent> pins;
  std::vector<sim::Cycle> resets;
  struct Handler {
    unsigned exception;
    std::string name;
    bool entry;
    sim::Cycle cycle;
  };
  std::vector<Handler> handlers;

  std::vector<sim::PinEvent> on(char port, unsigned pin) const {
    std::vector<sim::PinEvent> found;
    for (const sim::PinEvent& event : pins) {
      if (event.port == port && event.pin == pin) found.push_back(event);
    }
    return found;
  }
};

// Matches what the recording kept, level for level and cycle for cycle.
void expectSameChanges(const std::vector<sim::PinEvent>& heard, const std::vector<sim::LevelChange>& kept,
                       sim::Cycle since) {
  std::vector<sim::LevelChange> recent;
  for (const sim::LevelChange& change : kept) {
    if (change.cycle >= since) recent.push_back(change);
  }
  ASSERT_EQ(heard.size(), recent.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].high, recent[i].high);
    EXPECT_EQ(heard[i].cycle, recent[i].cycle);
  }
}

TEST(Observers, EachHearsEveryByteAndEveryLedEdge) {
  BootedImage image;
  Listener first, second;
  const std::size_t before = image.sim.uart0Text().size();
  const sim::Cycle since = image.sim.now();
  image.sim.addObserver(first);
  image.sim.addObserver(second);
  image.sim.addObserver(first);  // subscribing twice still hears once
  image.runTo(image.halfSecondTick(3) + image::kHalfSecond / 2);

  const std::string sent = image.sim.uart0Text().substr(before);
  EXPECT_FALSE(sent.empty());
  EXPECT_EQ(first.text, sent);
  EXPECT_EQ(second.text, sent);
  EXPECT_EQ(first.lastByteEnd, image.sim.uart0Wire().back().endCycle);
  for (unsigned led : {1u, 2u}) {
    SCOPED_TRACE(led);
    EXPECT_FALSE(first.on('F', led).empty());
    expectSameChanges(first.on('F', led), image.sim.pinHistory('F', led), since);
    expectSameChanges(second.on('F', led), image.sim.pinHistory('F', led), since);
  }
}

// Each timer tick is one entry and one return of its handler, and the counts match the
// core's statistics.
TEST(Observers, HandlerEntriesAndReturnsPairUpTickByTick) {
  BootedImage image;
  Listener listener;
  const auto before = image.sim.handlerStats();
  image.sim.addObserver(listener);
  image.runTo(image.halfSecondTick(5) + image::kHalfSecond / 2);

  const auto after = image.sim.handlerStats();
  std::map<std::string, std::uint64_t> entries;
  std::vector<const Listener::Handler*> open;
  for (const Listener::Handler& event : listener.handlers) {
    if (event.entry) {
      ++entries[event.name];
      open.push_back(&event);
      continue;
    }
    ASSERT_FALSE(open.empty()) << "a return without an entry: " << event.name;
    EXPECT_EQ(open.back()->name, event.name);
    EXPECT_GE(event.cycle, open.back()->cycle);
    open.pop_back();
  }
  EXPECT_TRUE(open.empty());
  EXPECT_EQ(entries.at("Timer1IntHandler"), 6u);
  EXPECT_EQ(entries.at("Timer0IntHandler"), 3u);
  for (const auto& [name, count] : entries) {
    const std::uint64_t earlier = before.count(name) ? before.at(name).entries : 0;
    EXPECT_EQ(after.at(name).entries - earlier, count) << name;
  }
}

TEST(Observers, AnInputPinShowsTheBounceOfAPress) {
  BootedImage image;
  Listener listener;
  image.sim.addObserver(listener);
  const sim::Cycle at = image.sim.now() + 1000;
  constexpr sim::Cycle kBounce = sim::kSystemClockHz / 100;  // 10 ms
  image.sim.pressButton(sim::Button::SW2, at, image::kHalfSecond / 4, kBounce);
  image.runTo(at + image::kHalfSecond / 2);

  const auto edges = listener.on('F', 0);
  ASSERT_GE(edges.size(), 4u) << "a 10 ms bounce toggles the pin more than once each way";
  EXPECT_EQ(edges.size() % 2, 0u);
  // Events run between blocks: in the main loop's delay, within one 3-cycle pass of their time.
  EXPECT_GE(edges.front().cycle, at);
  EXPECT_LT(edges.front().cycle, at + 3);
  EXPECT_FALSE(edges.front().high) << "a press pulls PF0 to ground";
  EXPECT_TRUE(edges.back().high) << "released, the pull-up holds it high";
  EXPECT_TRUE(listener.on('F', 4).empty()) << "SW1 was not touched";
}

// One observer leaves from inside an event: it hears nothing more, the other hears all.
class Leaver : public Listener {
 public:
  explicit Leaver(sim::Simulator& simulator) : simulator_(simulator) {}
  void onUartTransmit(unsigned uart, const sim::WireByte& byte) override {
    Listener::onUartTransmit(uart, byte);
    if (text.size() == 3) simulator_.removeObserver(*this);
  }

 private:
  sim::Simulator& simulator_;
};

TEST(Observers, OneMayLeaveInsideAnEventWithoutDisturbingTheOthers) {
  BootedImage image;
  Leaver leaver(image.sim);
  Listener stayer;
  image.sim.addObserver(leaver);
  image.sim.addObserver(stayer);
  image.runTo(image.halfSecondTick(1) + image::kHalfSecond / 2);
  EXPECT_EQ(leaver.text.size(), 3u);
  EXPECT_GT(stayer.text.size(), 3u);
  EXPECT_EQ(stayer.text.substr(0, 3), leaver.text);

  image.sim.removeObserver(stayer);
  image.sim.removeObserver(stayer);  // leaving twice is harmless
  const std::size_t heard = stayer.text.size();
  image.runTo(image.halfSecondTick(2) + image::kHalfSecond / 2);
  EXPECT_EQ(stayer.text.size(), heard);
}

// A subscription hears the board for as long as it lives: the one it was moved from unsubscribes
// nothing when it goes, the one that holds it unsubscribes when it goes.
TEST(Observers, ASubscriptionHearsUntilItsHolderGoes) {
  BootedImage image;
  Listener listener;
  {
    sim::Subscription holder;
    {
      sim::Subscription first = image.sim.subscribe(listener);
      holder = std::move(first);
    }
    image.runTo(image.halfSecondTick(1) + image::kHalfSecond / 2);
    EXPECT_FALSE(listener.on('F', 2).empty());
  }
  const std::size_t heard = listener.pins.size();
  image.runTo(image.halfSecondTick(3) + image::kHalfSecond / 2);
  EXPECT_EQ(listener.pins.size(), heard);
}

TEST(Observers, ReceivedBytesAreAnnouncedWithTheirCycle) {
  BootedImage image;
  Listener listener;
  image.sim.addObserver(listener);
  image.runTo(image.sim.now() + 1000);
  image.sim.sendToUart0('x');
  ASSERT_EQ(listener.received.size(), 1u);
  EXPECT_EQ(listener.received[0].uart, 0u);
  EXPECT_EQ(listener.received[0].byte, 'x');
  EXPECT_EQ(listener.received[0].cycle, image.sim.now());
}

// The reset button: the image starts over (banner, timers from zero), the LEDs go dark at the
// reset, the observers hear of it first, and virtual time runs on.
TEST(Observers, BoardResetStartsTheImageOverAndIsAnnounced) {
  BootedImage image;
  image.runTo(image.halfSecondTick(2) + image::kHalfSecond / 4);  // blue LED lit after tick 2
  ASSERT_TRUE(image.sim.pinLevel('F', 2));
  Listener listener;
  image.sim.addObserver(listener);
  const sim::Cycle resetAt = image.sim.now();
  image.sim.resetBoard();

  EXPECT_EQ(listener.resets, std::vector<sim::Cycle>{resetAt});
  EXPECT_EQ(image.sim.now(), resetAt);
  EXPECT_FALSE(image.sim.pinLevel('F', 2));
  const auto blue = listener.on('F', 2);
  ASSERT_FALSE(blue.empty());
  EXPECT_EQ(blue.front().cycle, resetAt);
  EXPECT_FALSE(blue.front().high);
  EXPECT_EQ(image.sim.readWord(0x40030000 + 0x00C), 0u) << "TIMER0 stopped";

  image.runTo(resetAt + image::kHalfSecond / 4);
  EXPECT_EQ(listener.text, image::ClockReference::startupText());
  image.runTo(resetAt + image::kHalfSecond + image::kHalfSecond / 4);
  EXPECT_EQ(listener.text.substr(image::ClockReference::startupText().size()),
            image::ClockReference().tick())
      << "the counters started again from " << image::kStartCount;
}

}  // namespace
