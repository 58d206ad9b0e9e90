#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/text.h"
#include "sim/board.h"

namespace cli {

using common::BadInput;
using common::forOption;
using common::parseBounce;
using common::parseDuration;
using common::quote;

namespace {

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
    if (isAbsent(plan.run.simulator, port.gate)) {
      throw BadInput("--press " + quote(options.presses[i]) + ": " + std::string(sim::describe(press.button).name) +
                     " is on " + std::string(port.name) + ", which --absent removes");
    }
    if (plan.run.until && press.at >= *plan.run.until) {
      throw BadInput("--press " + quote(options.presses[i]) + " comes after the run ends (--until " +
                     *options.until + ")");
    }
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
    const sim::Cycle hold = plus == std::string::npos ? sim::kTapHold : parseDuration(text.substr(plus + 1));
    return Press{*button, parseDuration(when), hold};
  });
}

sim::ClockGate parsePeripheral(const std::string& name) {
  if (const sim::PeripheralDescription* part = sim::findPeripheral(name)) return part->gate;
  throw BadInput("unknown peripheral " + quote(name) + " for --absent (" + sim::peripheralNames() + ")");
}

// CLI11 reads an empty text as the number 0 (or as no port at all), so `--timeout-exit-code ''`
// would make a timeout pass for success and `--gdb ''` serve nothing, without a word.
CLI::Validator notEmpty() {
  return CLI::Validator(
      [](const std::string& text) -> std::string { return text.empty() ? "an empty value; give a whole number" : ""; },
      "");
}

// The front ends' options on CLI11.
class Declarations final : public sim::frontend::CommandLine {
 public:
  explicit Declarations(CLI::App& app) : app_(app) {}

  void text(std::string_view name, std::optional<std::string>& value, std::string_view help) override {
    app_.add_option(std::string(name), value, std::string(help));
  }
  void choice(std::string_view name, std::string& value, std::vector<std::string> allowed,
              std::string_view help) override {
    app_.add_option(std::string(name), value, std::string(help))->check(CLI::IsMember(std::move(allowed)));
  }
  void number(std::string_view name, int& value, std::string_view help) override {
    app_.add_option(std::string(name), value, std::string(help))->check(notEmpty());
  }
  void port(std::string_view name, std::optional<std::uint16_t>& value, std::string_view help) override {
    app_.add_option(std::string(name), value, std::string(help))->check(notEmpty());
  }
  void flag(std::string_view name, bool& value, std::string_view help, std::string_view needs) override {
    CLI::Option* option = app_.add_flag(std::string(name), value, std::string(help));
    if (!needs.empty()) option->needs(app_.get_option(std::string(needs)));
  }

 private:
  CLI::App& app_;
};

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

void addOptions(CLI::App& app, Options& options, const FrontEndKinds& kinds) {
  app.add_option("elf", options.elf, "firmware image (32-bit ARM ELF)")->required();
  auto* until = app.add_option("--until", options.until,
                               "virtual run time: 10s, 500ms, 250us or 16000000c (default: until Ctrl-C)");
  app.add_option("--output", options.output, "file for UART0's transmitted bytes, - for stdout");
  app.add_option("--press", options.presses,
                 "press a button: SW1@2.5s, or SW1@2.5s+500ms to hold it for the time after + (default " +
                     common::formatDuration(sim::kTapHold) + ", a tap)");
  app.add_option("--absent", options.absent, "device variant without this peripheral (" + sim::peripheralNames() + ")");
  app.add_option("--bounce", options.bounce,
                 "longest contact bounce of a press or release, e.g. 10ms, or off for clean edges (default " +
                     options.bounce + ")");
  app.add_option("--seed", options.seed,
                 "seed of the bounce generator: the same seed gives the same run (default " +
                     std::to_string(options.seed) + ")")
      ->check(seedValidator());
  app.add_flag("--realtime", options.realtime, "pace virtual time to the wall clock; keys 1/2 press SW1/SW2, q quits");
  app.add_flag("--stats", options.stats, "print run statistics to stderr at the end");
  app.add_flag("--strict", options.strict, "stop with status 3 at any access to a register no model implements");
  app.add_flag("--screen", options.screen,
               "at the end print the final terminal screen (rows as text, trailing blank rows "
               "dropped) to stdout instead of the raw bytes; those go only to --output FILE")
      ->needs(until);
  app.add_flag("--semihosting", options.semihosting,
               "answer the image's semihosting calls (bkpt 0xAB): console output, clock, exit with a status");
  auto* save = app.add_option("--save-state", options.saveState,
                               "write the whole board's state to FILE at the end of the run (or at --save-state-at)");
  app.add_option("--save-state-at", options.saveStateAt, "virtual time to write the --save-state file at, e.g. 7s")
      ->needs(save);
  app.add_option("--load-state", options.loadState,
                 "start from a state --save-state (or gdb's monitor save) wrote for this image and these options; "
                 "the presses still to come in it come too");
  app.add_option("--record", options.record,
                 "log every input from outside (presses, typed bytes, resets, gdb's writes) with its cycle to FILE, "
                 "for --replay");
  app.add_option("--replay", options.replay,
                 "play a --record log again, as fast as it runs, to the cycle the recorded run ended at "
                 "(or --until)");
  app.add_option("--save-on-fail", options.saveOnFail,
                 "when the checks fail, leave the run's input log in FILE and the board's state at the failure in "
                 "FILE.state (make debug REPLAY=FILE opens gdb there); a run that passes leaves neither");
  Declarations declarations(app);
  for (const auto& kind : kinds) kind->declare(declarations);
}

}  // namespace

std::optional<int> parseCommandLine(int argc, char** argv, Options& options, const FrontEndKinds& kinds) {
  CLI::App app{"Boot a Pendravine firmware ELF on the simulated EK-TM4C123GXL board"};
  addOptions(app, options, kinds);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return common::kExitBadInput;
  }
  return std::nullopt;
}

// The command line's own part first; then each front end, in the order listed, says whether it
// joins and what it claims.
Plan makePlan(const Options& options, const FrontEndKinds& kinds) {
  Plan plan;
  sim::SimulatorOptions& simulator = plan.run.simulator;
  for (const std::string& name : options.absent) simulator.absentPeripherals.push_back(parsePeripheral(name));
  simulator.bounce.max = forOption("--bounce", [&] { return parseBounce(options.bounce); });
  simulator.bounce.seed = options.seed;
  simulator.semihosting = options.semihosting;
  simulator.strict = options.strict;
  simulator.paceToWallClock = options.realtime;
  if (options.until) plan.run.until = forOption("--until", [&] { return parseDuration(*options.until); });
  for (const std::string& text : options.presses) plan.presses.push_back(parsePress(text));
  checkPresses(plan, options);
  if (options.replay && !options.presses.empty())
    throw BadInput("--replay plays the presses it recorded: --press is not taken with it");
  if (options.saveOnFail && (options.record || options.loadState))
    throw BadInput("--save-on-fail records the run from the image's reset itself: not with --record or --load-state");
  if (options.record && options.loadState)
    throw BadInput("--record logs a run from the image's reset: not with --load-state");
  if (options.saveStateAt) {
    plan.saveStateAt = forOption("--save-state-at", [&] { return parseDuration(*options.saveStateAt); });
    if (plan.run.until && *plan.saveStateAt > *plan.run.until)
      throw BadInput("--save-state-at " + quote(*options.saveStateAt) + " comes after the run ends (--until " +
                     *options.until + ")");
  }
  plan.run.image = options.elf;
  plan.run.program = "pendravine-sim";
  for (const auto& kind : kinds) {
    if (kind->plan(plan.run)) plan.joining.push_back(kind.get());
  }
  return plan;
}

}  // namespace cli
