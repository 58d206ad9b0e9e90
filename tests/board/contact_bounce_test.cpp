#include <gtest/gtest.h>

#include <vector>

#include "sim/contact_bounce.h"

namespace sim {
namespace {

struct Toggle {
  Cycle cycle;
  bool closed;
  bool operator==(const Toggle&) const = default;
};

// A contact and every state it put onto the pin.
struct Bench {
  explicit Bench(std::uint64_t seed = 1) : generator(seed) {}
  VirtualClock clock;
  BounceGenerator generator;
  std::vector<Toggle> toggles;
  ContactBounce contact{clock, generator, [this](bool closed) { toggles.push_back({clock.now(), closed}); }};

  void runTo(Cycle target) {
    while (const auto next = clock.nextEventAt()) {
      if (*next > target) break;
      clock.advanceTo(*next);
      clock.runDue();
    }
    clock.advanceTo(target);
  }
};

constexpr Cycle kMs = kSystemClockHz / 1000;

TEST(ContactBounce, CleanEdgeChangesOnceAtTheEdge) {
  Bench bench;
  bench.clock.advanceTo(1000);
  bench.contact.set(true, 0, 0);
  bench.runTo(10 * kMs);
  EXPECT_EQ(bench.toggles, (std::vector<Toggle>{{1000, true}}));
  bench.contact.set(true, 0, 0);
  EXPECT_EQ(bench.toggles.size(), 1u) << "no edge, no change";
}

// Every edge, whatever its length: it starts on the new state at the edge, alternates with
// spacings of 50 to 500 us, ends on the new state no earlier than `min` and no later than
// `max` plus one spacing, and nothing happens after.
TEST(ContactBounce, EdgesBounceWithinTheirLimits) {
  struct Case {
    Cycle min, max;
  };
  const Case cases[] = {{0, 1 * kMs}, {0, 5 * kMs}, {0, 10 * kMs}, {3 * kMs, 3 * kMs}, {kShortestToggle / 2, kMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "bounce " << c.min << ".." << c.max);
    Bench bench(7);
    bool closed = false;
    bool sawBounce = false;
    for (int edge = 0; edge < 200; ++edge) {
      const Cycle at = bench.clock.now();
      closed = !closed;
      bench.toggles.clear();
      bench.contact.set(closed, c.min, c.max);
      bench.runTo(at + c.max + kLongestToggle + 1);
      ASSERT_FALSE(bench.toggles.empty());
      EXPECT_EQ(bench.toggles.front(), (Toggle{at, closed}));
      EXPECT_EQ(bench.toggles.back().closed, closed);
      EXPECT_EQ(bench.toggles.size() % 2, 1u);
      EXPECT_LE(bench.toggles.back().cycle, at + c.max + kLongestToggle);
      if (bench.toggles.size() > 1) {
        EXPECT_GE(bench.toggles.back().cycle + kLongestToggle, at + c.min);
      }
      for (std::size_t i = 1; i < bench.toggles.size(); ++i) {
        EXPECT_NE(bench.toggles[i].closed, bench.toggles[i - 1].closed);
        const Cycle spacing = bench.toggles[i].cycle - bench.toggles[i - 1].cycle;
        EXPECT_GE(spacing, kShortestToggle);
        EXPECT_LE(spacing, kLongestToggle);
      }
      sawBounce = sawBounce || bench.toggles.size() > 3;
      EXPECT_FALSE(bench.clock.nextEventAt()) << "the contact has settled";
      EXPECT_EQ(bench.contact.touching(), closed);
    }
    EXPECT_TRUE(sawBounce) << "no edge bounced more than once";
  }
}

std::vector<Toggle> bouncedPresses(std::uint64_t seed) {
  Bench bench(seed);
  for (int press = 0; press < 20; ++press) {
    bench.contact.set(press % 2 == 0, 0, 5 * kMs);
    bench.runTo(bench.clock.now() + 20 * kMs);
  }
  return bench.toggles;
}

TEST(ContactBounce, TheSeedDecidesTheWholeSequence) {
  EXPECT_EQ(bouncedPresses(42), bouncedPresses(42));
  EXPECT_NE(bouncedPresses(42), bouncedPresses(43));
}

TEST(ContactBounce, AnEdgeDuringABounceStartsANewOneAndWins) {
  Bench bench;
  bench.contact.set(true, 8 * kMs, 8 * kMs);
  bench.runTo(2 * kMs);
  bench.contact.set(false, 8 * kMs, 8 * kMs);  // let go before the press settled
  const std::size_t atRelease = bench.toggles.size();
  bench.runTo(20 * kMs);
  EXPECT_FALSE(bench.contact.closed());
  EXPECT_FALSE(bench.toggles.back().closed);
  EXPECT_GE(bench.toggles.back().cycle, 10 * kMs - kLongestToggle);
  EXPECT_GT(bench.toggles.size(), atRelease + 2);
  EXPECT_FALSE(bench.clock.nextEventAt());
}

TEST(ContactBounce, GeneratorDrawsEvenlyOverTheWholeRange) {
  BounceGenerator generator(3);
  std::vector<int> seen(5, 0);
  for (int i = 0; i < 5000; ++i) ++seen.at(generator.draw(10, 14) - 10);
  for (int count : seen) EXPECT_NEAR(count, 1000, 150);
  EXPECT_EQ(generator.draw(9, 9), 9u);
  EXPECT_EQ(generator.draw(9, 3), 9u) << "an empty range gives its low end";
}

}  // namespace
}  // namespace sim
