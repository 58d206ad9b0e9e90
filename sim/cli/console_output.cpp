#include "console_output.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "sim/board.h"
#include "sim/board_observer.h"
#include "sim/duration.h"
#include "sim/output_file.h"
#include "sim/terminal_screen.h"
#include "sim/text.h"

namespace cli {

using common::report;

namespace {

class ConsoleOutput final : public sim::BoardObserver, public sim::frontend::FrontEnd {
 public:
  // Throws common::BadInput when the --output file cannot be written.
  ConsoleOutput(sim::frontend::Run& run, const Options& options) : plan_(run.plan()) {
    // With --screen or the board view, stdout is theirs; raw bytes go only to a named --output.
    if (!plan_.fullScreen) stdout_.emplace("-", "");
    if (options.screen) screen_.emplace();
    if (options.output != "-") file_.emplace(options.output, "--output");
    raw_ = file_ ? &*file_ : (!options.screen && stdout_ ? &*stdout_ : nullptr);
    if (file_) run.writesTo(*file_);
    if (stdout_) run.writesTo(*stdout_);
    const auto console = sim::findPeripheral("UART" + std::to_string(sim::ekTm4c123gxl().consoleUart));
    const auto& absent = plan_.simulator.absentPeripherals;
    if (std::find(absent.begin(), absent.end(), console->gate) != absent.end()) {
      report("this device variant has no " + std::string(console->name) + "; nothing will be written");
    }
    subscription_ = run.simulator().subscribe(*this);
  }

  void onUartTransmit(unsigned uart, const sim::WireByte& byte) override {
    if (uart != sim::ekTm4c123gxl().consoleUart) return;
    if (raw_ != nullptr) raw_->put(static_cast<char>(byte.value));
    if (screen_) screen_->feed(std::string_view(reinterpret_cast<const char*>(&byte.value), 1));
  }

  void slice() override {
    if (raw_ != nullptr) raw_->flush();
  }

  void close() override {
    // The clock's status line has no line end: give the shell's prompt a line of its own.
    if (plan_.keyboard && stdout_ && raw_ == &*stdout_) raw_->write("\r\n");
    if (screen_ && stdout_) stdout_->write(screen_->text());
  }

 private:
  const sim::frontend::Plan& plan_;
  std::optional<common::OutputFile> file_;    // --output
  std::optional<common::OutputFile> stdout_;  // unless the board view has the terminal
  common::OutputFile* raw_ = nullptr;         // where the bytes go as they leave the wire
  std::optional<sim::TerminalScreen> screen_;
  sim::Subscription subscription_;
};

class ConsoleKind final : public sim::frontend::FrontEndKind {
 public:
  explicit ConsoleKind(const Options& options) : options_(options) {}
  bool plan(sim::frontend::Plan& plan) override {
    if (options_.screen) plan.terminalTaken = true;
    return true;
  }
  std::unique_ptr<sim::frontend::FrontEnd> open(sim::frontend::Run& run) override {
    return std::make_unique<ConsoleOutput>(run, options_);
  }

 private:
  const Options& options_;
};

}  // namespace

std::unique_ptr<sim::frontend::FrontEndKind> consoleOutput(const Options& options) {
  return std::make_unique<ConsoleKind>(options);
}

}  // namespace cli
