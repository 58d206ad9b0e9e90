// What a snapshot of the whole board costs on the real image: the bytes it takes, and the CPU
// time to save one and to restore one, the median of interleaved rounds (the machine is shared).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "sim/simulator.h"
#include "cpu_time.h"

namespace {

using bench::cpuSeconds;
using bench::median;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"CPU time and size of a whole-board snapshot on the real image"};
  std::string elf;
  double seconds = 7.0;
  int rounds = 101;
  app.add_option("elf", elf, "firmware image")->required();
  app.add_option("--seconds", seconds, "virtual time run before the snapshot (default 7)");
  app.add_option("--rounds", rounds, "interleaved save and restore rounds (default 101)");
  CLI11_PARSE(app, argc, argv);
  sim::Simulator board;
  board.loadElf(elf);
  board.pressButton(sim::Button::SW1, sim::cyclesFromSeconds(seconds / 2), sim::kTapHold);
  board.runFor(sim::cyclesFromSeconds(seconds));
  std::vector<double> saves, restores;
  std::vector<std::uint8_t> state;
  for (int round = 0; round < rounds; ++round) {
    const double start = cpuSeconds();
    state = board.saveState();
    const double saved = cpuSeconds();
    board.restoreState(state);
    restores.push_back(cpuSeconds() - saved);
    saves.push_back(saved - start);
  }
  std::printf("state           %zu bytes\n", state.size());
  std::printf("save            %.1f us (median of %d)\n", median(saves) * 1e6, rounds);
  std::printf("restore         %.1f us (median of %d)\n", median(restores) * 1e6, rounds);
  return 0;
}
