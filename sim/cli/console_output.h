// Where UART0's bytes go: raw to stdout or the --output file as they leave the wire, so the
// user's terminal is the board's serial terminal; with --screen, the final screen instead.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>

#include "session.h"
#include "sim/board_observer.h"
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
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
  std::FILE* out_ = nullptr;
  std::optional<sim::TerminalScreen> screen_;

  void finish();
};

}  // namespace cli
