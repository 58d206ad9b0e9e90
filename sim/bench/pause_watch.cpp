#include "pause_watch.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace bench {
namespace {

// SW1 pauses clock one, SW2 clock two.
constexpr std::array<const char*, 2> kFlagSymbols = {"TurnOffCone", "TurnOffCtwo"};

}  // namespace

PauseWatch::PauseWatch(sim::Simulator& simulator, sim::Cycle step) : simulator_(simulator), step_(step) {
  for (std::size_t i = 0; i < flags_.size(); ++i) {
    const auto address = simulator.symbol(kFlagSymbols[i]);
    if (!address) throw std::runtime_error(std::string("the image has no ") + kFlagSymbols[i]);
    flags_[i].address = *address;
    flags_[i].value = simulator.readWord(*address);
  }
}

void PauseWatch::watchTo(sim::Cycle until) {
  while (simulator_.now() < until) {
    run(std::min(step_, until - simulator_.now()));
    look();
  }
}

void PauseWatch::skipTo(sim::Cycle until) {
  if (simulator_.now() < until) run(until - simulator_.now());
  look();
}

void PauseWatch::run(sim::Cycle cycles) {
  const sim::RunResult result = simulator_.runFor(cycles);
  if (result.reason != sim::StopReason::TimeUp) throw std::runtime_error("the run stopped: " + result.message);
}

void PauseWatch::look() {
  for (Flag& flag : flags_) {
    const std::uint32_t value = simulator_.readWord(flag.address);
    if (value == flag.value) continue;
    flag.value = value;
    ++flag.toggles;
  }
}

}  // namespace bench
