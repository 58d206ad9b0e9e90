// The front ends a run may have besides the console output: UART0 on a pty, the waveform
// file, the full-screen board view or the raw keyboard, a scenario and the run's checks, gdb.
// Each subscribes to the session's simulator for the run.
#pragma once

#include <memory>
#include <optional>

#include "keyboard.h"
#include "session.h"
#include "sim/board_view.h"
#include "sim/receive_line.h"
#include "sim/scenario_runner.h"
#include "sim/serial_pty.h"
#include "sim/output_file.h"
#include "sim/vcd_writer.h"
#include "simulator_target.h"

namespace cli {

class FrontEnds {
 public:
  // Throws BadInput when the waveform file or the pty cannot be opened.
  explicit FrontEnds(Session& session);
  ~FrontEnds();
  FrontEnds(const FrontEnds&) = delete;
  FrontEnds& operator=(const FrontEnds&) = delete;

 private:
  Session& session_;
  sim::ReceiveLine line_;  // what the pty's client and the keyboard type, one frame a byte
  std::optional<RawTerminal> keyboard_;
  std::optional<sim::SerialPty> pty_;
  std::optional<common::OutputFile> vcdFile_;
  std::optional<sim::VcdWriter> vcd_;
  std::optional<sim::BoardView> view_;
  std::optional<sim::scenario::ScenarioRunner> checks_;
  std::optional<sim::gdb::SimulatorDebugServer> debugger_;

  void unsubscribe();
  void openLine();
  void typeKey(std::uint8_t key);
  void openKeyboard();
  void openPty();
  void openVcd();
  void openView();
  void closeView();
  void openChecks();
  void openDebugger();
};

}  // namespace cli
