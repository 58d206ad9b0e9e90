// pendravine-sim: boots a firmware ELF on the simulated EK-TM4C123GXL. UART0's transmitted
// bytes go raw to stdout (or a file), so the user's terminal is the board's serial terminal;
// with --screen a headless run prints instead the screen a terminal would show at the end.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/simulator.h"
#include "sim/terminal_screen.h"

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitStopped = 3;
constexpr sim::Cycle kSlice = sim::kSystemClockHz / 100;  // 10 ms between looks at signals and keys
constexpr double kDefaultHoldSeconds = 0.2;
constexpr double kKeyHoldSeconds = 0.15;
constexpr char kQuitKey = 'q', kCtrlC = 0x03, kSw1Key = '1', kSw2Key = '2';
constexpr double kMicro = 1e6;

std::atomic<bool> g_interrupted{false};
extern "C" void onSignal(int) { g_interrupted = true; }

struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "10s", "500ms", "250us", "16000000c" → cycles of the 16 MHz clock.
sim::Cycle parseDuration(const std::string& text) {
  static const std::regex pattern(R"(^([0-9]+(?:\.[0-9]+)?)(s|ms|us|c)$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    throw BadInput("bad duration '" + text + "' (use e.g. 10s, 500ms, 250us or 16000000c)");
  }
  const double number = std::stod(match[1]);
  const std::string unit = match[2];
  if (unit == "c") return static_cast<sim::Cycle>(number);
  const double scale = unit == "s" ? 1.0 : unit == "ms" ? 1e-3 : 1e-6;
  return sim::cyclesFromSeconds(number * scale);
}

struct Press {
  sim::Button button;
  sim::Cycle at;
  sim::Cycle hold;
};

// "SW1@2.5s" or "SW2@3s+500ms".
Press parsePress(const std::string& text) {
  static const std::regex pattern(R"(^(SW1|SW2)@([^+]+)(?:\+(.+))?$)");
  std::smatch match;
  if (!std::regex_match(text, match, pattern)) {
    throw BadInput("bad --press '" + text + "' (use SW1@2.5s or SW2@3s+500ms)");
  }
  const sim::Button button = match[1] == "SW1" ? sim::Button::SW1 : sim::Button::SW2;
  const sim::Cycle hold = match[3].matched ? parseDuration(match[3]) : sim::cyclesFromSeconds(kDefaultHoldSeconds);
  return {button, parseDuration(match[2]), hold};
}

sim::ClockGate parsePeripheral(const std::string& name) {
  static const std::regex pattern(R"(^(UART|TIMER|GPIO)([0-9A-F])$)");
  std::smatch match;
  if (std::regex_match(name, match, pattern)) {
    const std::string kind = match[1];
    const char index = match[2].str()[0];
    if (kind == "UART" && index >= '0' && index <= '2') return {sim::GateClass::Uart, unsigned(index - '0')};
    if (kind == "TIMER" && index >= '0' && index <= '1') return {sim::GateClass::Timer, unsigned(index - '0')};
    if (kind == "GPIO" && index >= 'A' && index <= 'F') return {sim::GateClass::Gpio, unsigned(index - 'A')};
  }
  throw BadInput("unknown peripheral '" + name + "' for --absent (UART0-2, TIMER0-1, GPIOA-F)");
}

// Raw keyboard for the interactive board; the terminal's settings come back on every exit path.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

// Keys: '1'/'2' press SW1/SW2, 'q' or Ctrl-C quit, anything else goes to UART0's receiver.
bool handleKeys(sim::Simulator& simulator) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (poll(&input, 1, 0) > 0 && (input.revents & POLLIN) != 0) {
    char key = 0;
    if (read(STDIN_FILENO, &key, 1) != 1) return true;
    const sim::Cycle hold = sim::cyclesFromSeconds(kKeyHoldSeconds);
    if (key == kQuitKey || key == kCtrlC) return false;
    if (key == kSw1Key) {
      simulator.pressButton(sim::Button::SW1, simulator.now(), hold);
    } else if (key == kSw2Key) {
      simulator.pressButton(sim::Button::SW2, simulator.now(), hold);
    } else {
      simulator.sendToUart0(static_cast<std::uint8_t>(key));
    }
  }
  return true;
}

void printStats(sim::Simulator& simulator, double wallSeconds) {
  const double virtualSeconds = sim::secondsFromCycles(simulator.now());
  const double speed = wallSeconds > 0 ? virtualSeconds / wallSeconds : 0;
  std::fprintf(stderr, "virtual time    %.3f s\n", virtualSeconds);
  std::fprintf(stderr, "wall time       %.3f s\n", wallSeconds);
  std::fprintf(stderr, "speed           %.2f x real time (%.1f virtual MHz)\n", speed,
               speed * static_cast<double>(sim::kSystemClockHz) / kMicro);
  std::fprintf(stderr, "instructions    %llu\n", static_cast<unsigned long long>(simulator.instructions()));
  if (const auto stack = simulator.stackUse()) {
    std::fprintf(stderr, "stack           %u bytes used of %u (low-water 0x%08X)\n", stack->used(), stack->size(),
                 stack->lowWater);
  } else {
    std::fprintf(stderr, "stack           no figures: the initial stack pointer 0x%08X is outside SRAM\n",
                 simulator.initialStackPointer());
  }
  std::fprintf(stderr, "masked longest  %.1f us\n", sim::secondsFromCycles(simulator.longestInterruptsMasked()) * kMicro);
  for (const auto& [name, stats] : simulator.handlerStats()) {
    const double seconds = sim::secondsFromCycles(stats.cycles);
    std::fprintf(stderr, "handler %-20s %8llu entries %10.3f ms %6.2f %%\n", name.c_str(),
                 static_cast<unsigned long long>(stats.entries), seconds * 1e3,
                 virtualSeconds > 0 ? 100.0 * seconds / virtualSeconds : 0.0);
  }
}

struct Options {
  std::string elf;
  std::optional<std::string> until;
  std::string output = "-";
  std::vector<std::string> presses;
  std::vector<std::string> absent;
  bool realtime = false;
  bool stats = false;
  bool screen = false;
};

int run(const Options& options) {
  sim::SimulatorOptions simOptions;
  for (const std::string& name : options.absent) simOptions.absentPeripherals.push_back(parsePeripheral(name));
  simOptions.paceToWallClock = options.realtime;
  // No --until: run until interrupted.
  const sim::Cycle until = options.until ? parseDuration(*options.until) : ~sim::Cycle{0};
  std::vector<Press> presses;
  for (const std::string& text : options.presses) presses.push_back(parsePress(text));

  sim::Simulator simulator(simOptions);
  simulator.loadElf(options.elf);

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
  // With --screen, stdout is for the drawn screen; raw bytes go only to a named --output.
  std::FILE* out = options.screen ? nullptr : stdout;
  std::optional<sim::TerminalScreen> screen;
  if (options.screen) screen.emplace();
  if (options.output != "-") {
    file.reset(std::fopen(options.output.c_str(), "wb"));
    if (!file) throw BadInput("cannot write " + options.output);
    out = file.get();
  }
  try {
    simulator.onUart0Byte([out, &screen](const sim::WireByte& byte) {
      if (out != nullptr) std::fputc(byte.value, out);
      if (screen) screen->feed(std::string_view(reinterpret_cast<const char*>(&byte.value), 1));
    });
  } catch (const std::out_of_range&) {
    std::fprintf(stderr, "pendravine-sim: this device variant has no UART0; nothing will be written\n");
  }
  for (const Press& press : presses) simulator.pressButton(press.button, press.at, press.hold);

  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  const bool interactive = options.realtime && isatty(STDIN_FILENO) != 0;
  std::optional<RawTerminal> terminal;
  if (interactive) terminal.emplace();

  const auto wallStart = std::chrono::steady_clock::now();
  sim::RunResult result{sim::StopReason::TimeUp, 0, {}};
  while (!g_interrupted && simulator.now() < until) {
    const sim::Cycle slice = std::min(kSlice, until - simulator.now());
    result = simulator.runFor(slice);
    if (out != nullptr) std::fflush(out);
    if (result.reason != sim::StopReason::TimeUp) break;
    if (interactive && !handleKeys(simulator)) break;
  }
  terminal.reset();
  // The clock's status line has no line end: give the shell's prompt a line of its own.
  if (interactive && out == stdout) std::fputs("\r\n", stdout);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
  const bool stopped = result.reason == sim::StopReason::Parked || result.reason == sim::StopReason::RomTrap;
  if (stopped) std::fprintf(stderr, "pendravine-sim: %s\n", result.message.c_str());
  if (screen) std::fputs(screen->text().c_str(), stdout);
  if (options.stats) printStats(simulator, wall.count());
  return stopped ? kExitStopped : 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Boot a Pendravine firmware ELF on the simulated EK-TM4C123GXL board"};
  Options options;
  app.add_option("elf", options.elf, "firmware image (32-bit ARM ELF)")->required();
  auto* untilOption = app.add_option("--until", options.until, "virtual run time: 10s, 500ms, 250us or 16000000c (default: until Ctrl-C)");
  app.add_option("--output", options.output, "file for UART0's transmitted bytes, - for stdout");
  app.add_option("--press", options.presses, "press a button: SW1@2.5s[+200ms] (hold time after +)");
  app.add_option("--absent", options.absent, "device variant without this peripheral (e.g. UART1)");
  app.add_flag("--realtime", options.realtime, "pace virtual time to the wall clock; keys 1/2 press SW1/SW2, q quits");
  app.add_flag("--stats", options.stats, "print run statistics to stderr at the end");
  app.add_flag("--screen", options.screen,
               "at the end print the final terminal screen (rows as text, trailing blank rows "
               "dropped) to stdout instead of the raw bytes; those go only to --output FILE")
      ->needs(untilOption);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return kExitBadInput;
  }
  try {
    return run(options);
  } catch (const sim::LoadError& error) {
    std::fprintf(stderr, "pendravine-sim: %s\n", error.what());
  } catch (const BadInput& error) {
    std::fprintf(stderr, "pendravine-sim: %s\n", error.what());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pendravine-sim: internal error: %s\n", error.what());
    return EXIT_FAILURE;
  }
  return kExitBadInput;
}
