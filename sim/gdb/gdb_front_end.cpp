// --gdb PORT: the GDB server as the command line's front end. While gdb holds the processor
// the server runs each slice, so the run's own loop goes on polling the other front ends.
#include <cstdio>
#include <stdexcept>

#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/front_end.h"
#include "simulator_target.h"

namespace sim::gdb {
namespace {

class GdbFrontEnd final : public frontend::FrontEnd {
 public:
  GdbFrontEnd(frontend::Run& run, ServerOptions options, Cycle history)
      : server_(open(run.simulator(), options, history)) {
    // A replay held at its end runs there first, its past kept, before a debugger may come.
    if (const auto end = run.plan().replayEnd) {
      server_.runTo(*end);
      std::fprintf(stderr, "gdb server listening on 127.0.0.1:%u (the replay ran to its end at cycle %llu; the "
                           "processor waits there for gdb)\n",
                   server_.port(), static_cast<unsigned long long>(run.simulator().now()));
    } else {
      std::fprintf(stderr, "gdb server listening on 127.0.0.1:%u%s\n", server_.port(),
                   options.waitForDebugger ? " (the processor waits at reset for gdb)" : "");
    }
    run.runWith([this, &run](Cycle end) {
      Simulator& simulator = run.simulator();
      if (!server_.runSlice(end - simulator.now())) run.finish(common::kExitOk, "gdb killed the run");
      if (const auto status = server_.exitedAlone()) run.finish(*status);
      return RunResult{StopReason::TimeUp, simulator.now(), {}};
    });
  }

 private:
  static SimulatorDebugServer open(Simulator& simulator, ServerOptions options, Cycle history) try {
    return SimulatorDebugServer(simulator, options, history);
  } catch (const std::runtime_error& error) {
    throw common::BadInput(std::string("--gdb: ") + error.what());
  }

  SimulatorDebugServer server_;
};

class GdbKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.port("--gdb", port_, "serve gdb's remote protocol on 127.0.0.1:PORT (0: any free port)");
    line.flag("--gdb-wait", wait_,
              "with --gdb: hold the processor at reset (with --replay: where the log ends) until gdb continues", "--gdb");
    line.text("--history", history_,
              "with --gdb: how far back reverse execution reaches (default " + common::formatDuration(kDefaultHistory) +
                  "; 0 for none)");
  }
  bool plan(frontend::Plan& plan) override {
    if (history_ && !port_) throw common::BadInput("--history needs --gdb");
    if (!port_) return false;
    plan.holdReplayEnd = wait_;
    if (history_) reach_ = common::forOption("--history", [this] { return common::parseDuration(*history_); });
    plan.terminalTaken = true;  // gdb shares the terminal: it gets the keyboard and the screen
    return true;
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<GdbFrontEnd>(run, ServerOptions{*port_, wait_}, reach_);
  }

 private:
  // Reverse execution's default reach: a minute of the clock's ticks and presses.
  static constexpr Cycle kDefaultHistory = 60 * kSystemClockHz;
  std::optional<std::uint16_t> port_;
  bool wait_ = false;
  std::optional<std::string> history_;
  Cycle reach_ = kDefaultHistory;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> gdbFrontEnd() { return std::make_unique<GdbKind>(); }

}  // namespace sim::gdb
