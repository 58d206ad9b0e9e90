// What reverse execution costs on the real image: the memory the kept past takes once it
// reaches as far back as --history says (and the process's resident set beside it), and the
// time of one step back, one step forward and a run back to the last write of a watched
// variable, medians of interleaved rounds (the machine is shared).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "sim/duration.h"
#include "sim/simulator.h"
#include "timeline.h"
#include "cpu_time.h"

namespace {

using bench::cpuSeconds;
using bench::median;

// VmRSS of this process, in MiB.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// As the GDB server runs a continue: slices of the run, each through the kept past.
void runWithHistory(sim::gdb::Timeline& timeline, sim::Simulator& board, sim::Cycle until) {
  constexpr sim::Cycle kSlice = sim::kSystemClockHz / 100;
  while (board.now() < until) timeline.runFor(std::min(kSlice, until - board.now()));
}

template <typename Move>
double cpuOf(Move move) {
  const double start = cpuSeconds();
  move();
  return cpuSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Memory of the kept past and the time of reverse moves on the real image"};
  std::string elf;
  std::string history = "60s";
  std::string run = "90s";
  int rounds = 21;
  app.add_option("elf", elf, "firmware image")->required();
  app.add_option("--history", history, "how far back the past reaches (default 60s, as pendravine-sim --gdb)");
  app.add_option("--run", run, "virtual time run before the moves (default 90s)");
  app.add_option("--rounds", rounds, "interleaved rounds of moves (default 21)");
  CLI11_PARSE(app, argc, argv);
  const sim::Cycle reach = common::parseDuration(history);
  const sim::Cycle until = common::parseDuration(run);

  sim::Simulator board;
  board.loadElf(elf);
  const double before = residentMiB();
  sim::gdb::Timeline timeline(board, reach);
  const std::uint32_t cTwo = *board.symbol("cTwo");
  // A press now and then, each an input from outside with its own snapshot.
  for (sim::Cycle at = sim::kSystemClockHz; at < until; at += 10 * sim::kSystemClockHz)
    board.pressButton(sim::Button::SW1, at, sim::kTapHold);
  const double runCpu = cpuOf([&] { runWithHistory(timeline, board, until); });
  const sim::gdb::Timeline::Extent kept = timeline.extent();
  const double after = residentMiB();

  std::vector<double> back, forward, watchBack;
  for (int round = 0; round < rounds; ++round) {
    back.push_back(cpuOf([&] { timeline.reverseStep(); }));
    forward.push_back(cpuOf([&] { timeline.forwardStep(); }));
  }
  timeline.addWatchpoint(sim::WatchKind::Write, cTwo, 4);
  for (int round = 0; round < std::max(1, rounds / 4); ++round)
    watchBack.push_back(cpuOf([&] { timeline.reverseContinue(); }));

  std::printf("history         %s (%zu snapshots, the oldest at %.3f s)\n", history.c_str(), kept.snapshots,
              sim::secondsFromCycles(kept.oldest));
  std::printf("kept            %.1f MiB\n", static_cast<double>(kept.bytes) / (1024.0 * 1024.0));
  std::printf("resident        %.1f MiB (%.1f MiB before the run)\n", after, before);
  std::printf("run             %s in %.3f s CPU with the past kept\n", run.c_str(), runCpu);
  std::printf("reverse-stepi   %.2f ms (median of %d)\n", median(back) * 1e3, rounds);
  std::printf("stepi in past   %.2f ms (median of %d)\n", median(forward) * 1e3, rounds);
  std::printf("reverse to write %.1f ms (watch cTwo, median of %zu)\n", median(watchBack) * 1e3, watchBack.size());
  return 0;
}
