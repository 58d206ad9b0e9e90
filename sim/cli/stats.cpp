#include "stats.h"

#include <sys/resource.h>

#include <cstdio>

#include "sim/text.h"

namespace cli {

using common::printable;

namespace {
constexpr double kMicro = 1e6;
}

void printStats(sim::Simulator& simulator, double wallSeconds) {
  const double virtualSeconds = sim::secondsFromCycles(simulator.now());
  const double speed = wallSeconds > 0 ? virtualSeconds / wallSeconds : 0;
  std::fprintf(stderr, "virtual time    %.3f s\n", virtualSeconds);
  std::fprintf(stderr, "cycles          %llu\n", static_cast<unsigned long long>(simulator.now()));
  std::fprintf(stderr, "wall time       %.3f s\n", wallSeconds);
  std::fprintf(stderr, "speed           %.2f x real time (%.1f virtual MHz)\n", speed,
               speed * static_cast<double>(sim::kSystemClockHz) / kMicro);
  std::fprintf(stderr, "state hash      %016llx\n", static_cast<unsigned long long>(simulator.stateHash()));
  std::fprintf(stderr, "instructions    %llu\n", static_cast<unsigned long long>(simulator.instructions()));
  std::fprintf(stderr, "asleep          %.3f s (%llu cycles)\n", sim::secondsFromCycles(simulator.sleepCycles()),
               static_cast<unsigned long long>(simulator.sleepCycles()));
  std::fprintf(stderr, "engine          %s\n", sim::engineVersion().c_str());
  const auto runs = static_cast<double>(simulator.engineRuns());
  std::fprintf(stderr, "engine runs     %llu (%.1f per virtual second)\n",
               static_cast<unsigned long long>(simulator.engineRuns()), virtualSeconds > 0 ? runs / virtualSeconds : 0.0);
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    constexpr double kKibPerMib = 1024.0;
    std::fprintf(stderr, "peak memory     %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / kKibPerMib);
  }
  if (const auto stack = simulator.stackUse()) {
    std::fprintf(stderr, "stack           %u bytes used of %u (low-water 0x%08X)\n", stack->used(), stack->size(),
                 stack->lowWater);
  } else {
    std::fprintf(stderr, "stack           no figures: the initial stack pointer 0x%08X is outside SRAM\n",
                 simulator.initialStackPointer());
  }
  std::fprintf(stderr, "masked longest  %.1f us\n", sim::secondsFromCycles(simulator.longestInterruptsMasked()) * kMicro);
  for (const auto& [operation, count] : simulator.semihostingUnsupported()) {
    std::fprintf(stderr, "semihosting     operation 0x%02X not provided, called %llu times (answered -1)\n", operation,
                 static_cast<unsigned long long>(count));
  }
  for (const auto& [name, stats] : simulator.handlerStats()) {
    const double seconds = sim::secondsFromCycles(stats.cycles);
    std::fprintf(stderr, "handler %-20s %8llu entries %10.3f ms %6.2f %%\n", printable(name).c_str(),
                 static_cast<unsigned long long>(stats.entries), seconds * 1e3,
                 virtualSeconds > 0 ? 100.0 * seconds / virtualSeconds : 0.0);
  }
  for (const sim::UnmodelledAccess& access : simulator.unmodelledAccesses()) {
    const std::string where = sim::describeUnmodelled(access, printable(simulator.functionAt(access.pc)));
    std::fprintf(stderr, "unmodelled      %s (%llu %s)\n", where.c_str(), static_cast<unsigned long long>(access.count),
                 access.count == 1 ? "access" : "accesses");
  }
}

}  // namespace cli
