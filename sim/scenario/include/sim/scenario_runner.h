// Runs a loaded scenario on a Simulator, and the checks that need no scenario (text expected or
// forbidden on UART0, a time limit). It commands the board only through the Simulator's API and
// sees it only through a BoardObserver, beside whatever else watches the same run.
//
// The runner does not own the run loop: whoever runs the board (the command line's session,
// or run() below) calls poll() each time a run stops. The runner asks for a stop whenever a
// step ends or a check decides, so steps begin at the cycle the previous one ended.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sim/exit_status.h"
#include "sim/receive_line.h"
#include "sim/scenario.h"
#include "sim/simulator.h"

namespace sim::frontend {
class FrontEndKind;
}

namespace sim::scenario {

struct RunChecks {
  std::optional<std::string> expectText;  // passes once UART0 has sent it (and the scenario is done)
  std::optional<std::string> failText;    // fails as soon as UART0 sends it
  std::optional<Cycle> timeout;           // virtual time of the whole run; reaching it is a timeout
  std::optional<Cycle> until;             // the run ends here; whatever is still expected then fails
  std::optional<std::string> image;       // the ELF, whose symbols and lines expect-cycles needs
};

enum class Verdict {
  Passed,    // every step passed and the expected text was seen, or nothing was expected
  Failed,    // a step's expectation, the fail text, or the run ended with something still expected
  TimedOut,  // the timeout came first
  Stopped,   // the processor parked, trapped or stalled, or the image exited
};

struct Outcome {
  Verdict verdict;
  std::string message;  // for the person at the terminal; several lines for a failed step
  Cycle cycle;
};

int exitStatus(Verdict verdict, int timeoutExitCode = common::kExitTimeout);

class ScenarioRunner {
 public:
  // write-serial types on `line`, the receive line the run's other front ends type on, so that
  // its bytes queue behind theirs; null: on a line of the runner's own.
  ScenarioRunner(Simulator& simulator, RunChecks checks, ReceiveLine* line = nullptr);
  ~ScenarioRunner();
  ScenarioRunner(const ScenarioRunner&) = delete;
  ScenarioRunner& operator=(const ScenarioRunner&) = delete;

  // Throws ScenarioError, before anything runs, when a step names what this image or device
  // variant does not have (a symbol, a pin's port, UART0).
  void check(const Scenario& scenario) const;

  // Begins at the simulator's present time; steps that take no time run at once. `scenario`
  // may be null (only the checks apply) and must outlive the run.
  void start(const Scenario* scenario);
  // After every run that stopped: ends the steps whose time has come and begins the next.
  void poll();
  // Once the run has a verdict; the board should then stop.
  const std::optional<Outcome>& outcome() const;
  // The run ended without a verdict (parked, interrupted): which step it ended in, if any.
  std::optional<std::string> unfinished() const;

  // start() and runs in slices until a verdict, for callers without a run loop of their own.
  Outcome run(const Scenario* scenario);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// "2 s", "150 ms", "250 us" or "12345 c": the largest unit that states the time exactly.
std::string formatDuration(Cycle cycles);

// --scenario and the checks (--expect-text, --fail-text, --timeout), for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> checksFrontEnd();

}  // namespace sim::scenario
