// A scenario and the run's checks as the command line's front end: the file is read and
// checked whole before the image loads, and the verdict decides the exit status.
#include <optional>
#include <string>

#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/front_end.h"
#include "sim/scenario.h"
#include "sim/scenario_runner.h"
#include "sim/text.h"

namespace sim::scenario {
namespace {

using common::BadInput;

constexpr int kLargestExitStatus = 255;

std::optional<std::string> nonEmpty(const std::optional<std::string>& text, const char* option) {
  if (text && text->empty()) throw BadInput(std::string(option) + " needs a text to look for");
  return text;
}

struct CheckSettings {
  std::optional<Scenario> scenario;
  RunChecks checks;
  int timeoutExitCode = common::kExitTimeout;
};

class ChecksFrontEnd final : public frontend::FrontEnd {
 public:
  ChecksFrontEnd(frontend::Run& run, const CheckSettings& settings)
      : run_(run), settings_(settings), runner_(run.simulator(), settings.checks, &run.line()) {
    if (settings.scenario) {
      try {
        runner_.check(*settings.scenario);
      } catch (const ScenarioError& error) {
        throw BadInput(error.what());
      }
    }
    runner_.start(settings.scenario ? &*settings.scenario : nullptr);
    slice();
  }

  void slice() override {
    runner_.poll();
    if (const auto& outcome = runner_.outcome()) {
      run_.finish(exitStatus(outcome->verdict, settings_.timeoutExitCode), outcome->message);
    }
  }

  // Parked, trapped or interrupted: the run says why, this says where the scenario was.
  void close() override {
    if (runner_.outcome()) return;
    if (const auto note = runner_.unfinished()) common::report(*note);
  }

 private:
  frontend::Run& run_;
  const CheckSettings& settings_;
  ScenarioRunner runner_;
};

class ChecksKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.text("--scenario", scenario_, "run the steps and checks of this scenario file (YAML)");
    line.text("--expect-text", expectText_, "pass as soon as UART0 has sent this text");
    line.text("--fail-text", failText_, "fail as soon as UART0 sends this text");
    line.text("--timeout", timeout_, "virtual time after which the run ends with --timeout-exit-code");
    line.number("--timeout-exit-code", settings_.timeoutExitCode,
                "exit status of a timeout (default " + std::to_string(settings_.timeoutExitCode) + ")");
  }

  // A scenario file is read and checked whole before the image is even loaded.
  bool plan(frontend::Plan& plan) override {
    if (scenario_) {
      try {
        settings_.scenario = loadScenario(*scenario_);
      } catch (const ScenarioError& error) {
        throw BadInput(error.what());
      }
    }
    RunChecks& checks = settings_.checks;
    checks.expectText = nonEmpty(expectText_, "--expect-text");
    checks.failText = nonEmpty(failText_, "--fail-text");
    if (timeout_) checks.timeout = common::forOption("--timeout", [&] { return common::parseDuration(*timeout_); });
    checks.until = plan.until;
    checks.image = plan.image;
    if (settings_.timeoutExitCode < 0 || settings_.timeoutExitCode > kLargestExitStatus) {
      throw BadInput("--timeout-exit-code " + std::to_string(settings_.timeoutExitCode) +
                     ": an exit status is 0 to 255");
    }
    plan.verdict = settings_.scenario || checks.expectText || checks.failText || checks.timeout;
    return plan.verdict;
  }

  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<ChecksFrontEnd>(run, settings_);
  }

 private:
  std::optional<std::string> scenario_, expectText_, failText_, timeout_;
  CheckSettings settings_;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> checksFrontEnd() { return std::make_unique<ChecksKind>(); }

}  // namespace sim::scenario
