// How much contact bounce the real image's button debouncer takes. Three figures:
//   the poll spacing, from the debouncer's own counters stepping while a button is held;
//   a campaign of presses at random moments with bounce up to a limit, and the toggles of the
//   pause flags they caused (one each when the debouncer does its job);
//   a sweep of exact bounce lengths, 1 ms apart, up to the first at which one press toggles
//   its flag more than once: the one before is the largest bounce the firmware filters.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pause_watch.h"
#include "sim/simulator.h"

namespace {

using sim::Button;
using sim::Cycle;

constexpr Cycle kMillisecond = sim::kSystemClockHz / 1000;
constexpr Cycle kBootTime = sim::kSystemClockHz / 10;  // start-up is over well before this
constexpr unsigned kSpacingPresses = 8;
// After an edge settles the debouncer needs four polls; six leave room for the poll phase and
// for a tick's handler delaying a poll.
constexpr unsigned kSettlePolls = 6;

double milliseconds(Cycle cycles) { return static_cast<double>(cycles) / static_cast<double>(kMillisecond); }

void runTo(sim::Simulator& simulator, Cycle until) {
  if (simulator.now() >= until) return;
  const sim::RunResult result = simulator.runFor(until - simulator.now());
  if (result.reason != sim::StopReason::TimeUp) throw std::runtime_error("the run stopped: " + result.message);
}

// The debouncer's two-bit counter of SW1 steps once per poll while the held button disagrees
// with the debounced state: the cycles of its steps are the polls.
Cycle measurePollSpacing(sim::Simulator& simulator) {
  const auto a = simulator.symbol("ui8SwitchClockA");
  const auto b = simulator.symbol("ui8SwitchClockB");
  if (!a || !b) throw std::runtime_error("the image has no debouncer counters");
  const auto counter = [&] {
    const auto byteAt = [&](std::uint32_t address) {
      return (simulator.readWord(address & ~3u) >> (8 * (address & 3u))) & 0xFFu;
    };
    return ((byteAt(*a) >> 4) & 1u) << 1 | ((byteAt(*b) >> 4) & 1u);  // PF4's bits
  };
  const Cycle step = kMillisecond / 50;
  Cycle total = 0;
  unsigned spacings = 0;
  for (unsigned press = 0; press < kSpacingPresses; ++press) {
    const Cycle at = simulator.now() + press * kMillisecond / 3;  // a different poll phase each time
    simulator.pressButton(Button::SW1, at, 100 * kMillisecond, Cycle{0});
    std::vector<Cycle> steps;
    unsigned last = counter();
    while (simulator.now() < at + 60 * kMillisecond) {
      runTo(simulator, simulator.now() + step);
      const unsigned now = counter();
      if (now != last) steps.push_back(simulator.now());
      last = now;
    }
    for (std::size_t i = 1; i < steps.size(); ++i) total += steps[i] - steps[i - 1];
    spacings += steps.empty() ? 0 : static_cast<unsigned>(steps.size() - 1);
    runTo(simulator, simulator.now() + 200 * kMillisecond);  // released and settled
  }
  if (spacings == 0) throw std::runtime_error("the debouncer's counter never stepped");
  return total / spacings;
}

struct Campaign {
  unsigned presses = 0;
  unsigned toggles = 0;
};

// Each button pressed again and again, at random moments, held and left alone long enough for
// the debouncer to settle after any bounce; the two buttons overlap freely.
Campaign runCampaign(sim::Simulator& simulator, unsigned presses, Cycle bounce, Cycle poll, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const Cycle settle = bounce + kSettlePolls * poll;
  std::uniform_int_distribution<Cycle> hold(settle, settle + 100 * kMillisecond);
  std::uniform_int_distribution<Cycle> pause(settle, settle + 200 * kMillisecond);
  bench::PauseWatch watch(simulator);
  Cycle next[2] = {simulator.now() + pause(random), simulator.now() + pause(random)};
  Cycle end = simulator.now();
  for (unsigned i = 0; i < presses; ++i) {
    const auto button = static_cast<Button>(random() % 2);
    Cycle& at = next[static_cast<unsigned>(button)];
    const Cycle held = hold(random);
    simulator.pressButton(button, at, held, bounce);
    at += held + pause(random);
    end = std::max(end, at);
  }
  watch.watchTo(end);
  return {presses, watch.toggles(Button::SW1) + watch.toggles(Button::SW2)};
}

// Presses with bounce of exactly `length` on both edges; true when one toggled more than once.
bool anyPressTogglesTwice(sim::Simulator& simulator, Cycle length, unsigned presses, Cycle poll,
                          std::mt19937_64& random) {
  sim::BounceOptions bounce;
  bounce.min = bounce.max = length;
  bounce.seed = random();
  simulator.setBounce(bounce);
  const Cycle settle = length + kSettlePolls * poll;
  bench::PauseWatch watch(simulator);
  for (unsigned press = 0; press < presses; ++press) {
    const auto button = static_cast<Button>(press % 2);
    const unsigned before = watch.toggles(button);
    const Cycle at = simulator.now() + random() % poll;
    simulator.pressButton(button, at, settle);
    watch.watchTo(at + 2 * settle);
    if (watch.toggles(button) - before > 1) return true;
  }
  return false;
}

std::optional<Cycle> sweep(sim::Simulator& simulator, unsigned presses, Cycle limit, Cycle poll, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  for (Cycle length = kMillisecond; length <= limit; length += kMillisecond) {
    if (anyPressTogglesTwice(simulator, length, presses, poll, random)) return length;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Contact bounce against the real image's debouncer"};
  std::string elf;
  unsigned presses = 1000;
  double bounceMs = 10;
  unsigned sweepPresses = 100;
  double limitMs = 100;
  std::uint64_t seed = 1;
  app.add_option("elf", elf, "firmware image")->required()->check(CLI::ExistingFile);
  app.add_option("--presses", presses, "presses in the campaign (default 1000)");
  app.add_option("--bounce", bounceMs, "longest bounce in the campaign, ms (default 10)");
  app.add_option("--sweep-presses", sweepPresses, "presses at each bounce length of the sweep (default 100)");
  app.add_option("--sweep-limit", limitMs, "longest bounce the sweep tries, ms (default 100)");
  app.add_option("--seed", seed, "seed of the presses and their bounce");
  CLI11_PARSE(app, argc, argv);

  try {
    sim::SimulatorOptions options;
    options.bounce.seed = seed;
    sim::Simulator simulator(options);
    simulator.loadElf(elf);
    runTo(simulator, kBootTime);
    const Cycle poll = measurePollSpacing(simulator);
    std::printf("poll spacing          %.2f ms (the debouncer confirms on the fourth poll)\n", milliseconds(poll));
    const Cycle bounce = sim::cyclesFromSeconds(bounceMs / 1e3);
    const Campaign campaign = runCampaign(simulator, presses, bounce, poll, seed);
    std::printf("bounce campaign       %u presses at random moments, bounce up to %.1f ms: %u toggles\n",
                campaign.presses, milliseconds(bounce), campaign.toggles);
    const auto first = sweep(simulator, sweepPresses, sim::cyclesFromSeconds(limitMs / 1e3), poll, seed);
    if (first) {
      std::printf("bounce filtered up to %.0f ms (%.1f poll spacings); at %.0f ms a press toggled twice\n",
                  milliseconds(*first - kMillisecond), static_cast<double>(*first - kMillisecond) / static_cast<double>(poll),
                  milliseconds(*first));
    } else {
      std::printf("bounce filtered up to %.0f ms at least: no press toggled twice (%u presses a length)\n", limitMs,
                  sweepPresses);
    }
    return campaign.toggles == campaign.presses ? 0 : 1;
  } catch (const sim::LoadError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 3;
  }
}
