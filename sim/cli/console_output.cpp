#include "console_output.h"

#include <string_view>

#include "sim/duration.h"
#include "sim/board.h"
#include "sim/text.h"

namespace cli {

using common::report;

ConsoleOutput::ConsoleOutput(Session& session) : session_(session) {
  const Options& options = session.options();
  // With --screen or the board view, stdout is theirs; raw bytes go only to a named --output.
  if (!session.plan().boardView) stdout_.emplace("-", "");
  if (options.screen) screen_.emplace();
  if (options.output != "-") file_.emplace(options.output, "--output");
  raw_ = file_ ? &*file_ : (!options.screen && stdout_ ? &*stdout_ : nullptr);
  if (file_) session.writesTo(*file_);
  if (stdout_) session.writesTo(*stdout_);
  const auto console = sim::findPeripheral("UART" + std::to_string(sim::ekTm4c123gxl().consoleUart));
  const auto& absent = session.plan().simulator.absentPeripherals;
  if (std::find(absent.begin(), absent.end(), console->gate) != absent.end()) {
    report("this device variant has no " + std::string(console->name) + "; nothing will be written");
  }
  session.simulator().addObserver(*this);
  session.everySlice([this] {
    if (raw_ != nullptr) raw_->flush();
  });
  session.atEnd([this] { finish(); });
}

ConsoleOutput::~ConsoleOutput() { session_.simulator().removeObserver(*this); }

void ConsoleOutput::onUartTransmit(unsigned uart, const sim::WireByte& byte) {
  if (uart != sim::ekTm4c123gxl().consoleUart) return;
  if (raw_ != nullptr) raw_->put(static_cast<char>(byte.value));
  if (screen_) screen_->feed(std::string_view(reinterpret_cast<const char*>(&byte.value), 1));
}

void ConsoleOutput::finish() {
  // The clock's status line has no line end: give the shell's prompt a line of its own.
  if (session_.plan().interactive && stdout_ && raw_ == &*stdout_) raw_->write("\r\n");
  if (screen_ && stdout_) stdout_->write(screen_->text());
}

}  // namespace cli
