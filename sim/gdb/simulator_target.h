// The simulated board as the GDB server's target, and the server that serves it: what the
// command line wires in for --gdb.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "debug_target.h"
#include "gdb_server.h"
#include "sim/simulator.h"
#include "timeline.h"

namespace sim::frontend {
class FrontEndKind;
}

namespace sim::gdb {

// How a step treats the interrupts that are due, as OpenOCD's `cortex_m maskisr` sets it.
// Auto: the handlers run first, unseen, and the step then stays in place (it needs a free
// breakpoint comparator, as on the chip, and steps as Off without one). On: interrupts are held
// off while halted, stepping and running. Off: a step enters the handler that is due.
// StepOnly: held off for steps alone.
enum class MaskIsr { Auto, On, Off, StepOnly };

class SimulatorTarget final : public DebugTarget {
 public:
  // `history`: how far back reverse execution may go (0: not at all).
  explicit SimulatorTarget(Simulator& simulator, Cycle history = 0) : simulator_(simulator), timeline_(simulator, history) {}

  std::uint64_t readRegister(RegisterId id) override;
  void writeRegister(RegisterId id, std::uint64_t value) override;
  std::size_t readMemory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  std::vector<MemoryRegion> memoryMap() const override;
  // Six hardware breakpoints (the FPB's code comparators) and four watchpoints (the DWT's),
  // each a naturally aligned power of two up to 32 KiB; software breakpoints without limit.
  bool setBreakpoint(BreakKind kind, std::uint32_t address, bool insert) override;
  bool setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) override;
  void clearBreakpointsAndWatchpoints() override;
  std::optional<StopEvent> resume(Resume how, std::uint64_t budget) override;
  StopEvent haltReason() override;
  void runStateChanged(RunState state) override;
  std::string resetBoard(bool halt) override;
  bool reversible() const override { return timeline_.keepsHistory(); }
  std::string name() const override { return "tm4c123gh6pm.cpu"; }
  const Timeline& timeline() const { return timeline_; }
  void runTo(Cycle cycle);
  std::optional<std::string> monitor(std::string_view command) override;

 private:
  std::optional<StopEvent> step();
  std::optional<StopEvent> throughHistory(Resume how, std::uint64_t budget);
  void executing(bool maskInterrupts);
  std::optional<StopEvent> stopOf(const RunResult& result);
  std::string maskIsr(std::string_view mode);
  std::string button(std::string_view name, bool pressed);
  std::string time() const;
  std::string save(const std::string& path);
  std::string stats() const;
  std::string history() const;

  Simulator& simulator_;
  Timeline timeline_;  // every call that moves the board goes through it
  std::optional<std::string> trap_;  // a ROM trap's report: the processor cannot go on
  std::set<std::uint32_t> hardwareBreakpoints_;
  std::set<std::tuple<WatchKind, std::uint32_t, std::uint32_t>> watchpoints_;
  MaskIsr maskIsr_ = MaskIsr::Auto;
  RunState state_ = RunState::Detached;
  DebugStatus status_;  // as state_ and the mode make it
};

// The server on its port with the simulator behind it.
class SimulatorDebugServer {
 public:
  SimulatorDebugServer(Simulator& simulator, ServerOptions options, Cycle history = 0)
      : target_(simulator, history), server_(target_, options) {}
  std::uint16_t port() const { return server_.port(); }
  // Runs the board to `cycle` as a continue would, its past kept, before a debugger comes.
  void runTo(Cycle cycle) { target_.runTo(cycle); }
  // See GdbServer::runSlice.
  bool runSlice(Cycle slice) { return server_.runSlice(slice); }
  std::optional<int> exitedAlone() const { return server_.exitedAlone(); }

 private:
  SimulatorTarget target_;
  GdbServer server_;
};

// --gdb PORT, for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> gdbFrontEnd();

}  // namespace sim::gdb
