// The command line as typed, and the run it asks for once checked. A front end with options
// of its own adds its fields to Options, one line to addOptions and its checks to makePlan.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/exit_status.h"
#include "sim/scenario.h"
#include "sim/scenario_runner.h"
#include "sim/simulator.h"

namespace cli {

struct Options {
  std::string elf;
  std::optional<std::string> until;
  std::string output = "-";
  std::vector<std::string> presses;
  std::vector<std::string> absent;
  std::string bounce = "5ms";
  std::uint64_t seed = 1;
  bool realtime = false;
  bool stats = false;
  bool screen = false;
  bool strict = false;       // stop at a register no model implements
  bool raw = false;          // keep the raw byte stream on a terminal too
  std::string serial;        // "pty": UART0 also on a pseudo-terminal
  std::optional<std::string> vcd;  // waveform file
  std::optional<std::string> scenario;  // YAML file of steps
  std::optional<std::string> expectText;
  std::optional<std::string> failText;
  std::optional<std::string> timeout;
  int timeoutExitCode = common::kExitTimeout;
  std::optional<std::uint16_t> gdbPort;  // serve gdb on 127.0.0.1 (0: any free port)
  bool gdbWait = false;                  // hold at reset until gdb continues
  bool semihosting = false;              // answer the image's bkpt 0xAB calls
};

void addOptions(CLI::App& app, Options& options);

struct Press {
  sim::Button button;
  sim::Cycle at;
  sim::Cycle hold;
};

struct Plan {
  sim::SimulatorOptions simulator;
  std::optional<sim::Cycle> until;  // none: until interrupted
  std::vector<Press> presses;
  bool interactive = false;  // keys press the buttons and type into UART0
  bool boardView = false;    // the full-screen board instead of the raw stream on stdout
  std::optional<sim::scenario::Scenario> scenario;
  sim::scenario::RunChecks checks;
  bool checked = false;  // a scenario or a check decides the exit status
  int timeoutExitCode = common::kExitTimeout;
};

// Everything that cannot work is refused here, before the image is loaded (BadInput).
Plan makePlan(const Options& options);

}  // namespace cli
