#include "options.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "sim/duration.h"
#include "sim/text.h"
#include "sim/board.h"

namespace cli {

using common::BadInput;
using common::parseBounce;
using common::parseDuration;
using common::quote;

namespace {

constexpr double kDefaultHoldSeconds = 0.2;

bool isAbsent(const sim::SimulatorOptions& options, const sim::ClockGate& gate) {
  const auto& list = options.absentPeripherals;
  return std::find(list.begin(), list.end(), gate) != list.end();
}

const sim::PeripheralDescription& portOf(sim::Button button) {
  const char port = sim::describe(button).pin.port;
  return *sim::findPeripheral(std::string("GPIO") + port);
}

void checkPresses(const Plan& plan, const Options& options) {
  for (std::size_t i = 0; i < plan.presses.size(); ++i) {
    const Press& press = plan.presses[i];
    const sim::PeripheralDescription& port = portOf(press.button);
    if (isAbsent(plan.simulator, port.gate)) {
      throw BadInput("--press " + quote(options.presses[i]) + ": " + std::string(sim::describe(press.button).name) +
                     " is on " + std::string(port.name) + ", which --absent removes");
    }
    if (plan.until && press.at >= *plan.until) {
      throw BadInput("--press " + quote(options.presses[i]) + " comes after the run ends (--until " +
                     *options.until + ")");
    }
  }
}

// What `parse` refuses, refused in the name of the option it came from.
template <typename Parse>
auto forOption(const std::string& option, const Parse& parse) {
  try {
    return parse();
  } catch (const BadInput& error) {
    throw BadInput(option + ": " + error.what());
  }
}

// "SW1@2.5s" or "SW2@3s+500ms".
Press parsePress(const std::string& text) {
  const std::size_t at = text.find('@');
  const std::size_t plus = text.find('+', at == std::string::npos ? 0 : at);
  const auto button = at == std::string::npos ? std::nullopt : sim::findButton(text.substr(0, at));
  if (!button || at + 1 >= text.size() || plus == at + 1) {
    throw BadInput("bad --press " + quote(text) + " (use SW1@2.5s or SW2@3s+500ms)");
  }
  const std::string when = text.substr(at + 1, plus == std::string::npos ? std::string::npos : plus - at - 1);
  return forOption("--press " + quote(text), [&] {
    const sim::Cycle hold = plus == std::string::npos ? sim::cyclesFromSeconds(kDefaultHoldSeconds)
                                                      : parseDuration(text.substr(plus + 1));
    return Press{*button, parseDuration(when), hold};
  });
}

sim::ClockGate parsePeripheral(const std::string& name) {
  if (const sim::PeripheralDescription* part = sim::findPeripheral(name)) return part->gate;
  throw BadInput("unknown peripheral " + quote(name) + " for --absent (" + sim::peripheralNames() + ")");
}

constexpr int kLargestExitStatus = 255;

std::optional<std::string> nonEmpty(const std::optional<std::string>& text, const char* option) {
  if (text && text->empty()) throw BadInput(std::string(option) + " needs a text to look for");
  return text;
}

// A scenario file is read and checked whole before the image is even loaded.
void planChecks(Plan& plan, const Options& options) {
  if (options.scenario) {
    try {
      plan.scenario = sim::scenario::loadScenario(*options.scenario);
    } catch (const sim::scenario::ScenarioError& error) {
      throw BadInput(error.what());
    }
  }
  plan.checks.expectText = nonEmpty(options.expectText, "--expect-text");
  plan.checks.failText = nonEmpty(options.failText, "--fail-text");
  if (options.timeout) plan.checks.timeout = forOption("--timeout", [&] { return parseDuration(*options.timeout); });
  plan.checks.until = plan.until;
  if (options.timeoutExitCode < 0 || options.timeoutExitCode > kLargestExitStatus) {
    throw BadInput("--timeout-exit-code " + std::to_string(options.timeoutExitCode) + ": an exit status is 0 to 255");
  }
  plan.timeoutExitCode = options.timeoutExitCode;
  plan.checked = plan.scenario || plan.checks.expectText || plan.checks.failText || plan.checks.timeout;
}

// A seed is a whole number of 64 bits, decimal or 0x hex: a sign, a blank, nothing at all or a
// number that does not fit would otherwise be taken as some other seed without a word.
CLI::Validator seedValidator() {
  return CLI::Validator(
      [](const std::string& text) -> std::string {
        const bool hex = text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0);
        const char* first = text.data() + (hex ? 2 : 0);
        const char* last = text.data() + text.size();
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
        if (first == last || error != std::errc{} || end != last) {
          return "bad seed " + common::quote(text) + ": a whole number from 0 to 18446744073709551615";
        }
        return {};
      },
      "SEED");
}

}  // namespace

void addOptions(CLI::App& app, Options& options) {
  app.add_option("elf", options.elf, "firmware image (32-bit ARM ELF)")->required();
  auto* until = app.add_option("--until", options.until,
                               "virtual run time: 10s, 500ms, 250us or 16000000c (default: until Ctrl-C)");
  app.add_option("--output", options.output, "file for UART0's transmitted bytes, - for stdout");
  app.add_option("--press", options.presses, "press a button: SW1@2.5s[+200ms] (hold time after +)");
  app.add_option("--absent", options.absent, "device variant without this peripheral (" + sim::peripheralNames() + ")");
  app.add_option("--bounce", options.bounce,
                 "longest contact bounce of a press or release, e.g. 10ms, or off for clean edges (default 5ms)");
  app.add_option("--seed", options.seed, "seed of the bounce generator: the same seed gives the same run (default 1)")
      ->check(seedValidator());
  app.add_flag("--realtime", options.realtime, "pace virtual time to the wall clock; keys 1/2 press SW1/SW2, q quits");
  app.add_flag("--raw", options.raw, "on a terminal too, UART0's bytes straight to stdout instead of the board view");
  app.add_option("--serial", options.serial, "pty: UART0 also on a pseudo-terminal for picocom or screen")
      ->check(CLI::IsMember({"pty"}));
  app.add_option("--vcd", options.vcd, "write the board's wires to this Value Change Dump file (GTKWave, PulseView)");
  app.add_flag("--stats", options.stats, "print run statistics to stderr at the end");
  app.add_flag("--strict", options.strict, "stop with status 3 at any access to a register no model implements");
  app.add_flag("--screen", options.screen,
               "at the end print the final terminal screen (rows as text, trailing blank rows "
               "dropped) to stdout instead of the raw bytes; those go only to --output FILE")
      ->needs(until);
  app.add_option("--scenario", options.scenario, "run the steps and checks of this scenario file (YAML)");
  app.add_option("--expect-text", options.expectText, "pass as soon as UART0 has sent this text");
  app.add_option("--fail-text", options.failText, "fail as soon as UART0 sends this text");
  app.add_option("--timeout", options.timeout, "virtual time after which the run ends with --timeout-exit-code");
  app.add_option("--timeout-exit-code", options.timeoutExitCode, "exit status of a timeout (default 42)");
  auto* gdb = app.add_option("--gdb", options.gdbPort, "serve gdb's remote protocol on 127.0.0.1:PORT (0: any free port)");
  app.add_flag("--gdb-wait", options.gdbWait, "with --gdb: hold the processor at reset until gdb continues")->needs(gdb);
  app.add_flag("--semihosting", options.semihosting,
               "answer the image's semihosting calls (bkpt 0xAB): console output, clock, exit with a status");
}

Plan makePlan(const Options& options) {
  Plan plan;
  for (const std::string& name : options.absent) plan.simulator.absentPeripherals.push_back(parsePeripheral(name));
  plan.simulator.bounce.max = forOption("--bounce", [&] { return parseBounce(options.bounce); });
  plan.simulator.bounce.seed = options.seed;
  plan.simulator.semihosting = options.semihosting;
  plan.simulator.strict = options.strict;
  if (options.until) plan.until = forOption("--until", [&] { return parseDuration(*options.until); });
  for (const std::string& text : options.presses) plan.presses.push_back(parsePress(text));
  checkPresses(plan, options);
  planChecks(plan, options);
  const bool terminal = isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
  // A checked run is a test: it runs at full speed, its verdict on stderr.
  // gdb shares the terminal: it gets the keyboard and the screen.
  plan.boardView = terminal && !options.raw && !options.screen && !plan.checked && !options.gdbPort;
  // A person watches the board view and a serial program sees the line's pace: both in real time.
  plan.simulator.paceToWallClock = options.realtime || plan.boardView || options.serial == "pty";
  plan.interactive = !plan.boardView && options.realtime && isatty(STDIN_FILENO) != 0;
  return plan;
}

}  // namespace cli
