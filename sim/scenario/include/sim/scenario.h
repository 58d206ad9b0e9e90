// A scenario: a script of steps that drive the simulated board (buttons, the serial receive
// line, the passing of virtual time) and check what it shows (the serial stream, the terminal
// screen, pins, variables of the image). Loading validates the whole file, so a scenario that
// loads has no unknown step, pin, button or duration left to fail on half-way through a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sim/board.h"
#include "sim/virtual_clock.h"

namespace sim::scenario {

// "file:line: problem"; nothing of the file is used.
struct ScenarioError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PinName {
  char port;         // 'A'..'F'
  unsigned pin;      // 0..7
  std::string text;  // as the file wrote it, for messages
};

struct WaitSerial {
  std::string text;
  std::optional<Cycle> timeout;
};
struct Delay {
  Cycle duration;
};
struct Press {
  Button button;
  Cycle hold;
  std::optional<Cycle> bounce;  // none: the run's bounce setting
};
struct WaitScreen {
  int row;
  std::string contains;
  std::optional<Cycle> timeout;
};
struct ExpectScreen {
  int row;
  std::string text;
  bool wholeRow;  // text: the row is exactly this; contains: the row holds it somewhere
};
// The variable's own bytes, as many as its symbol states (1, 2 or 4), read as a two's
// complement number unless the step says `signed: false`.
struct ExpectSymbol {
  std::string name;
  std::int64_t value;
  bool isSigned;
};
struct SetButton {
  Button button;
  bool pressed;
};
struct WaitPin {
  PinName pin;
  bool high;
  std::optional<Cycle> timeout;
};
struct ExpectPin {
  PinName pin;
  bool high;
};
struct WriteSerial {
  std::string bytes;
};
// Budgets, over everything since the scenario began: every returned call of the function took
// at most `max` (at least `min`) cycles, callees and interrupts included; every entry of the
// handler came at most `max` after its exception was pended; PRIMASK held interrupts off for
// at most `max` at a stretch.
struct ExpectCycles {
  std::string function;
  std::optional<Cycle> max, min;
};
struct ExpectLatency {
  std::string handler;
  Cycle max;
};
struct ExpectMasked {
  Cycle max;
};

using Action = std::variant<WaitSerial, Delay, Press, WaitScreen, ExpectScreen, ExpectSymbol, SetButton,
                            WaitPin, ExpectPin, WriteSerial, ExpectCycles, ExpectLatency, ExpectMasked>;

struct Step {
  Action action;
  int line;  // from 1
};

struct Scenario {
  std::string file;  // as given, for messages
  std::string name;
  std::vector<Step> steps;
};

// The largest scenario file read: the longest real ones are a few kilobytes.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{1} << 20;

// Throws ScenarioError naming the file and line of the first problem, or the file and why it
// is not read: not a regular file, larger than kMaxScenarioBytes, unreadable.
Scenario loadScenario(const std::filesystem::path& file);
Scenario parseScenario(std::string_view yaml, const std::string& fileName);

// The step's key as the file writes it ("wait-serial").
std::string_view stepKey(const Action& action);

}  // namespace sim::scenario
