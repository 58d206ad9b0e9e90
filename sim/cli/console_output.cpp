#include "console_output.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "sim/duration.h"
#include "sim/board.h"
#include "sim/text.h"

namespace cli {

using common::BadInput;
using common::quote;
using common::report;

ConsoleOutput::ConsoleOutput(Session& session) : session_(session) {
  const Options& options = session.options();
  // With --screen or the board view, stdout is theirs; raw bytes go only to a named --output.
  if (!options.screen && !session.plan().boardView) out_ = stdout;
  if (options.screen) screen_.emplace();
  if (options.output != "-") {
    file_.reset(std::fopen(options.output.c_str(), "wb"));
    if (!file_) throw BadInput("--output: cannot write " + quote(options.output) + ": " + std::strerror(errno));
    out_ = file_.get();
  }
  const auto console = sim::findPeripheral("UART" + std::to_string(sim::ekTm4c123gxl().consoleUart));
  const auto& absent = session.plan().simulator.absentPeripherals;
  if (std::find(absent.begin(), absent.end(), console->gate) != absent.end()) {
    report("this device variant has no " + std::string(console->name) + "; nothing will be written");
  }
  session.simulator().addObserver(*this);
  session.everySlice([this] {
    if (out_ != nullptr) std::fflush(out_);
  });
  session.atEnd([this] { finish(); });
}

ConsoleOutput::~ConsoleOutput() { session_.simulator().removeObserver(*this); }

void ConsoleOutput::onUartTransmit(unsigned uart, const sim::WireByte& byte) {
  if (uart != sim::ekTm4c123gxl().consoleUart) return;
  if (out_ != nullptr) std::fputc(byte.value, out_);
  if (screen_) screen_->feed(std::string_view(reinterpret_cast<const char*>(&byte.value), 1));
}

void ConsoleOutput::finish() {
  if (out_ != nullptr) std::fflush(out_);
  // The clock's status line has no line end: give the shell's prompt a line of its own.
  if (session_.plan().interactive && out_ == stdout) std::fputs("\r\n", stdout);
  if (screen_) std::fputs(screen_->text().c_str(), stdout);
}

}  // namespace cli
