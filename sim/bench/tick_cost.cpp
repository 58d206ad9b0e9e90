// What one tick of the real image costs the processor: cycles from a handler's first
// instruction to its return, split into the cycles spent spinning on a full UART transmit FIFO
// and the rest, and how soon the first byte a handler sends starts on the wire. A spin pass is
// a block that branches back to its own start, which on this image's tick path is only the
// byte put's wait for FIFO room.
#include <unicorn/unicorn.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace {

constexpr std::uint32_t kIpsrMask = 0x1FF;
constexpr std::uint32_t kTimer0Vector = 35;
constexpr std::uint32_t kTimer1Vector = 37;
constexpr double kMicrosecondsPerCycle = 1e6 / static_cast<double>(sim::kSystemClockHz);
// The UART FIFO takes 16 bytes without waiting; each further byte waits one frame.
constexpr std::size_t kFifoDepth = sim::UartModel::kFifoDepth;
constexpr unsigned kExceptionEntryCycles = 12;

struct HandlerCost {
  std::uint64_t entries = 0;
  sim::Cycle cycles = 0;
  sim::Cycle spinCycles = 0;
  // UART0 bytes on the wire at the first and the latest entry: a tick's bytes have all left
  // long before the next tick, so the difference over the entries between is bytes per tick.
  std::uint64_t bytesAtFirstEntry = 0;
  std::uint64_t bytesAtLastEntry = 0;
  // From the handler's first instruction to the start bit of the first byte it sends.
  sim::Cycle enteredAt = 0;
  bool awaitingFirstByte = false;
  std::uint64_t firstBytes = 0;
  sim::Cycle firstByteCycles = 0, latestFirstByte = 0;
};

// Follows the run block by block and charges each block to the handler it ran in.
class TickMeter {
 public:
  explicit TickMeter(sim::Simulator& simulator) : sim_(simulator) {}

  bool onBlock() {
    const sim::Cycle now = sim_.now();
    const std::uint32_t pc = sim_.reg(UC_ARM_REG_PC);
    const std::uint32_t vector = sim_.reg(UC_ARM_REG_IPSR) & kIpsrMask;
    if (auto it = costs_.find(previousVector_); it != costs_.end()) {
      it->second.cycles += now - previousNow_;
      if (pc == previousPc_) it->second.spinCycles += now - previousNow_;
    }
    if (vector != previousVector_) enter(vector);
    if (auto it = costs_.find(vector); it != costs_.end()) noteFirstByte(it->second);
    previousNow_ = now;
    previousPc_ = pc;
    previousVector_ = vector;
    return false;
  }

  const std::map<std::uint32_t, HandlerCost>& costs() const { return costs_; }

 private:
  void enter(std::uint32_t vector) {
    auto entered = costs_.find(vector);
    if (entered == costs_.end()) return;
    HandlerCost& cost = entered->second;
    const std::uint64_t bytes = sim_.uart0Wire().size();
    if (cost.entries++ == 0) cost.bytesAtFirstEntry = bytes;
    cost.bytesAtLastEntry = bytes;
    cost.enteredAt = sim_.now();
    cost.awaitingFirstByte = true;
  }

  void noteFirstByte(HandlerCost& cost) {
    const auto& wire = sim_.uart0Wire();
    if (!cost.awaitingFirstByte || wire.size() <= cost.bytesAtLastEntry) return;
    cost.awaitingFirstByte = false;
    const sim::Cycle latency = wire[cost.bytesAtLastEntry].startCycle - cost.enteredAt;
    ++cost.firstBytes;
    cost.firstByteCycles += latency;
    cost.latestFirstByte = std::max(cost.latestFirstByte, latency);
  }

  sim::Simulator& sim_;
  std::map<std::uint32_t, HandlerCost> costs_{{kTimer0Vector, {}}, {kTimer1Vector, {}}};
  sim::Cycle previousNow_ = 0;
  std::uint32_t previousPc_ = 0;
  std::uint32_t previousVector_ = 0;
};

double perEntry(std::uint64_t total, std::uint64_t entries) {
  return static_cast<double>(total) / static_cast<double>(entries);
}

void report(const char* name, const HandlerCost& cost) {
  if (cost.entries == 0) return;
  const double cycles = perEntry(cost.cycles, cost.entries);
  const double spin = perEntry(cost.spinCycles, cost.entries);
  std::printf("%-17s %4llu entries  %9.1f cycles each (%7.1f us): %9.1f spinning on a full UART FIFO, "
              "%7.1f outside UART waits\n",
              name, static_cast<unsigned long long>(cost.entries), cycles, cycles * kMicrosecondsPerCycle,
              spin, cycles - spin);
}

// Only the half-second tick prints, so the wire's bytes between its entries are its own.
void reportConsole(const HandlerCost& cost, sim::Cycle frameCycles) {
  if (cost.entries < 2) return;
  const double bytes = perEntry(cost.bytesAtLastEntry - cost.bytesAtFirstEntry, cost.entries - 1);
  const double frameUs = static_cast<double>(frameCycles) * kMicrosecondsPerCycle;
  std::printf("%-17s %9.1f bytes per entry; line-time bound (bytes - %zu) x %.2f us = %.1f us\n", "",
              bytes, kFifoDepth, frameUs, (bytes - static_cast<double>(kFifoDepth)) * frameUs);
  if (cost.firstBytes == 0) return;
  std::printf("%-17s first byte's start bit %.1f cycles (at most %llu) after the handler's first instruction, "
              "which the exception entry's %u cycles precede\n",
              "", perEntry(cost.firstByteCycles, cost.firstBytes), static_cast<unsigned long long>(cost.latestFirstByte),
              kExceptionEntryCycles);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Cycles per tick of a Pendravine image on the simulated board"};
  std::string elf;
  double seconds = 10.0;
  app.add_option("elf", elf, "firmware image")->required()->check(CLI::ExistingFile);
  app.add_option("--seconds", seconds, "virtual time to measure")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    sim::Simulator simulator(sim::SimulatorOptions::recording());
    simulator.loadElf(elf);
    TickMeter meter(simulator);
    const sim::RunResult result =
        simulator.runUntil([&] { return meter.onBlock(); }, sim::cyclesFromSeconds(seconds));
    if (result.reason != sim::StopReason::TimeUp) {
      std::cerr << "the run stopped early: " << result.message << '\n';
      return 3;
    }
    const sim::Cycle frame = simulator.uart(0).frameCycles();
    report("Timer0IntHandler", meter.costs().at(kTimer0Vector));
    report("Timer1IntHandler", meter.costs().at(kTimer1Vector));
    reportConsole(meter.costs().at(kTimer1Vector), frame);
  } catch (const sim::LoadError& error) {
    std::cerr << error.what() << '\n';
    return 2;
  }
  return 0;
}
