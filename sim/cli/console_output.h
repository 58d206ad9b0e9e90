// Where UART0's bytes go: raw to stdout or the --output file as they leave the wire, so the
// user's terminal is the board's serial terminal; with --screen, the final screen instead.
#pragma once

#include <optional>

#include "session.h"
#include "sim/board_observer.h"
#include "sim/output_file.h"
#include "sim/terminal_screen.h"

namespace cli {

class ConsoleOutput final : public sim::BoardObserver {
 public:
  // Throws BadInput when the --output file cannot be written.
  explicit ConsoleOutput(Session& session);
  ~ConsoleOutput() override;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void onUartTransmit(unsigned uart, const sim::WireByte& byte) override;

 private:
  Session& session_;
  std::optional<common::OutputFile> file_;    // --output
  std::optional<common::OutputFile> stdout_;  // unless the board view has the terminal
  common::OutputFile* raw_ = nullptr;         // where the bytes go as they leave the wire
  std::optional<sim::TerminalScreen> screen_;

  void finish();
};

}  // namespace cli
