// The board view as the command line's front end: on a terminal unless another front end has
// it or the run is a test, paced to the wall clock for the person watching.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "sim/board.h"
#include "sim/board_view.h"
#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/front_end.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace sim {
namespace {

std::string joined(const std::vector<std::string>& notes) {
  std::string text;
  for (const std::string& note : notes) text += (text.empty() ? "" : ", ") + note;
  return text;
}

class ViewFrontEnd final : public frontend::FrontEnd {
 public:
  explicit ViewFrontEnd(frontend::Run& run) : run_(run) {
    try {
      view_.emplace(joined(run.notes()));
    } catch (const std::runtime_error& error) {
      throw common::BadInput(error.what());
    }
    subscription_ = run.simulator().subscribe(*view_);
    try {
      console_ = &run.simulator().uart(ekTm4c123gxl().consoleUart);
    } catch (const std::out_of_range&) {
      console_ = nullptr;  // a variant without it: the title names the UART alone
    }
  }

  void slice() override {
    Simulator& simulator = run_.simulator();
    if (!view_->handleKeys(simulator, [this](std::uint8_t key) { run_.typeKey(key); })) run_.finish(common::kExitOk);
    view_->showConsoleLine(console_ != nullptr ? console_->line() : std::nullopt);
    view_->refresh(simulator.now());
  }

  // The terminal comes back before the run's report is printed on it.
  void close() override {
    stats_ = view_->stats();
    subscription_.reset();
    view_.reset();
  }

  std::vector<std::string> stats() const override {
    const double drawing = stats_.drawing.count();
    char line[160];
    std::snprintf(line, sizeof line, "board view      %llu frames, %.3f s drawing them (%.2f ms a frame)",
                  static_cast<unsigned long long>(stats_.frames), drawing,
                  stats_.frames > 0 ? 1e3 * drawing / static_cast<double>(stats_.frames) : 0.0);
    return {line};
  }

 private:
  frontend::Run& run_;
  std::optional<BoardView> view_;
  const UartModel* console_ = nullptr;
  Subscription subscription_;
  BoardView::Stats stats_;
};

class ViewKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.flag("--raw", raw_, "on a terminal too, UART0's bytes straight to stdout instead of the board view");
  }
  // A checked run is a test: it runs at full speed, its verdict on stderr. gdb shares the
  // terminal: it gets the keyboard and the screen.
  bool plan(frontend::Plan& plan) override {
    const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
    if (!terminal || raw_ || plan.terminalTaken || plan.verdict) return false;
    plan.fullScreen = plan.terminalTaken = true;
    plan.simulator.paceToWallClock = true;  // a person watches it
    return true;
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<ViewFrontEnd>(run);
  }

 private:
  bool raw_ = false;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> boardViewFrontEnd() { return std::make_unique<ViewKind>(); }

}  // namespace sim
