// The simulated board as the GDB server's target, and the server that serves it: what the
// command line wires in for --gdb.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "debug_target.h"
#include "gdb_server.h"
#include "sim/simulator.h"

namespace sim::frontend {
class FrontEndKind;
}

namespace sim::gdb {

class SimulatorTarget final : public DebugTarget {
 public:
  explicit SimulatorTarget(Simulator& simulator) : simulator_(simulator) {}

  std::uint64_t readRegister(RegisterId id) override;
  void writeRegister(RegisterId id, std::uint64_t value) override;
  std::size_t readMemory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  bool setBreakpoint(std::uint32_t address, bool insert) override;
  bool setWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length, bool insert) override;
  void clearBreakpointsAndWatchpoints() override { simulator_.clearBreakpointsAndWatchpoints(); }
  std::optional<StopEvent> resume(Resume how, std::uint64_t budget) override;
  StopEvent haltReason() override;
  std::optional<std::string> monitor(std::string_view command) override;

 private:
  std::optional<StopEvent> stopOf(const RunResult& result);
  std::string reset();
  std::string button(std::string_view name, bool pressed);
  std::string time() const;
  std::string stats() const;

  Simulator& simulator_;
  std::optional<std::string> trap_;  // a ROM trap's report: the processor cannot go on
};

// The server on its port with the simulator behind it.
class SimulatorDebugServer {
 public:
  SimulatorDebugServer(Simulator& simulator, ServerOptions options) : target_(simulator), server_(target_, options) {}
  std::uint16_t port() const { return server_.port(); }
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
