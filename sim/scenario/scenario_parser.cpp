#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "sim/duration.h"
#include "sim/text.h"
#include "sim/board.h"
#include "sim/scenario.h"
#include "sim/terminal_screen.h"

namespace sim::scenario {

using common::BadInput;
using common::parseBounce;
using common::parseDuration;
using common::quote;

namespace {

constexpr int kFormatVersion = 1;

// An empty document has no position; its problems are on line 1.
int lineOf(const YAML::Node& node) { return std::max(node.Mark().line, 0) + 1; }

class Source {
 public:
  explicit Source(std::string file) : file_(std::move(file)) {}
  [[noreturn]] void fail(int line, const std::string& problem) const {
    throw ScenarioError(file_ + ":" + std::to_string(line) + ": " + problem);
  }
  [[noreturn]] void fail(const YAML::Node& at, const std::string& problem) const { fail(lineOf(at), problem); }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

std::string joined(std::initializer_list<std::string_view> names) {
  std::string text;
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// The fields of one step written as a map: only `known` keys, each looked up by name.
class Fields {
 public:
  Fields(const Source& source, const YAML::Node& node, std::string_view step,
         std::initializer_list<std::string_view> known)
      : source_(source), node_(node), step_(step) {
    if (!node.IsMap()) source.fail(node, std::string(step) + " takes a map of " + joined(known));
    std::vector<std::string> keys;
    for (const auto& entry : node) {
      const std::string key = entry.first.Scalar();
      if (std::find(known.begin(), known.end(), key) == known.end()) {
        source.fail(entry.first, "unknown key " + quote(key) + " in " + std::string(step) + " (keys: " + joined(known) + ")");
      }
      // YAML keeps both; which one counts would be a guess.
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
        source.fail(entry.first, quote(key) + " given twice in " + std::string(step));
      }
      // A missing value has its position where the next token starts: point at the key.
      if (entry.second.IsNull()) source.fail(entry.first, key + " has no value");
      keys.push_back(key);
    }
  }
  std::optional<YAML::Node> optional(std::string_view key) const {
    const YAML::Node value = node_[std::string(key)];
    if (!value.IsDefined()) return std::nullopt;
    return value;
  }
  YAML::Node required(std::string_view key) const {
    if (auto value = optional(key)) return *value;
    source_.fail(node_, std::string(step_) + " needs " + std::string(key));
  }
  const YAML::Node& node() const { return node_; }

 private:
  const Source& source_;
  YAML::Node node_;
  std::string_view step_;
};

std::string text(const Source& source, const YAML::Node& node, std::string_view what) {
  if (node.IsNull()) source.fail(node, std::string(what) + " has no value");
  if (!node.IsScalar()) source.fail(node, std::string(what) + " must be a string");
  return node.Scalar();
}

std::string nonEmptyText(const Source& source, const YAML::Node& node, std::string_view what) {
  std::string value = text(source, node, what);
  if (value.empty()) source.fail(node, std::string(what) + " must not be empty");
  return value;
}

// A span of time as the command line reads it, refused as it would be there.
Cycle cycles(const Source& source, const YAML::Node& node, std::string_view what, Cycle (*parse)(std::string_view)) {
  try {
    return parse(text(source, node, what));
  } catch (const BadInput& error) {
    source.fail(node, std::string(what) + ": " + error.what());
  }
}

Cycle duration(const Source& source, const YAML::Node& node, std::string_view what) {
  return cycles(source, node, what, parseDuration);
}

std::optional<Cycle> optionalDuration(const Source& source, const std::optional<YAML::Node>& node, std::string_view what) {
  if (!node) return std::nullopt;
  return duration(source, *node, what);
}

// Decimal, or hexadecimal after 0x; a leading 0 is no octal prefix here (YAML 1.1 made 010
// eight, which nobody writing a counter's value means).
std::optional<std::int64_t> parseInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || magnitude > kLargest) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  return negative ? -value : value;
}

std::int64_t integer(const Source& source, const YAML::Node& node, std::string_view what) {
  const auto value = parseInteger(text(source, node, what));
  if (!value) source.fail(node, std::string(what) + " must be an integer");
  return *value;
}

bool boolean(const Source& source, const YAML::Node& node, std::string_view what) {
  bool value = false;
  if (!node.IsScalar() || !YAML::convert<bool>::decode(node, value)) {
    source.fail(node, std::string(what) + " must be true or false");
  }
  return value;
}

// A pin level: 0 (low) or 1 (high).
bool level(const Source& source, const YAML::Node& node) {
  const std::int64_t value = integer(source, node, "value");
  if (value != 0 && value != 1) source.fail(node, "value must be 0 or 1");
  return value == 1;
}

std::string buttonNames() {
  std::string names;
  for (const ButtonDescription& button : ekTm4c123gxl().buttons) names += (names.empty() ? "" : ", ") + std::string(button.name);
  return names;
}

Button button(const Source& source, const YAML::Node& node) {
  const std::string name = text(source, node, "button");
  if (auto found = findButton(name)) return *found;
  source.fail(node, "unknown button " + quote(name) + " (" + buttonNames() + ")");
}

// The ports the board models, and the names of its buttons and LEDs.
std::string pinNames() {
  std::string ports;
  for (const PeripheralDescription& part : ekTm4c123gxl().peripherals) {
    if (part.kind == PeripheralKind::Gpio) ports += "P" + std::string(1, part.name.back()) + "0-7, ";
  }
  std::string names;
  for (const LedDescription& led : ekTm4c123gxl().leds) names += std::string(led.name) + ", ";
  for (const ButtonDescription& button : ekTm4c123gxl().buttons) names += std::string(button.name) + ", ";
  names.resize(names.size() - 2);
  return ports + names;
}

PinName pin(const Source& source, const YAML::Node& node) {
  const std::string name = text(source, node, "pin");
  if (auto found = findPin(name)) return PinName{found->port, found->pin, name};
  source.fail(node, "unknown pin " + quote(name) + " (" + pinNames() + ")");
}

int row(const Source& source, const YAML::Node& node) {
  const std::int64_t value = integer(source, node, "row");
  if (value < 0 || value >= TerminalScreen::kDefaultRows) {
    source.fail(node, "row must be 0 to " + std::to_string(TerminalScreen::kDefaultRows - 1));
  }
  return static_cast<int>(value);
}

std::int32_t word(const Source& source, const YAML::Node& node) {
  const std::int64_t value = integer(source, node, "value");
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    source.fail(node, "value must fit a signed 32-bit word");
  }
  return static_cast<std::int32_t>(value);
}

Action waitSerial(const Source& source, const YAML::Node& node) {
  if (node.IsScalar()) return WaitSerial{nonEmptyText(source, node, "wait-serial"), std::nullopt};
  const Fields fields(source, node, "wait-serial", {"text", "timeout"});
  return WaitSerial{nonEmptyText(source, fields.required("text"), "text"),
                    optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action delay(const Source& source, const YAML::Node& node) { return Delay{duration(source, node, "delay")}; }

Action press(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "press", {"button", "hold", "bounce"});
  Press step{button(source, fields.required("button")), kDefaultHold, std::nullopt};
  if (const auto hold = fields.optional("hold")) {
    step.hold = duration(source, *hold, "hold");
    if (step.hold == 0) source.fail(*hold, "hold must be longer than 0");
  }
  if (const auto bounce = fields.optional("bounce")) step.bounce = cycles(source, *bounce, "bounce", parseBounce);
  return step;
}

Action waitScreen(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "wait-screen", {"row", "contains", "timeout"});
  return WaitScreen{row(source, fields.required("row")), nonEmptyText(source, fields.required("contains"), "contains"),
                    optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action expectScreen(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "expect-screen", {"row", "text", "contains"});
  const int at = row(source, fields.required("row"));
  const auto whole = fields.optional("text");
  const auto part = fields.optional("contains");
  if (whole.has_value() == part.has_value()) source.fail(node, "expect-screen needs either text or contains");
  if (whole) return ExpectScreen{at, text(source, *whole, "text"), true};
  return ExpectScreen{at, nonEmptyText(source, *part, "contains"), false};
}

Action expectSymbol(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "expect-symbol", {"name", "value"});
  return ExpectSymbol{nonEmptyText(source, fields.required("name"), "name"), word(source, fields.required("value"))};
}

Action setButton(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "set-button", {"button", "pressed"});
  return SetButton{button(source, fields.required("button")), boolean(source, fields.required("pressed"), "pressed")};
}

Action waitPin(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "wait-pin", {"pin", "value", "timeout"});
  return WaitPin{pin(source, fields.required("pin")), level(source, fields.required("value")),
                 optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action expectPin(const Source& source, const YAML::Node& node) {
  const Fields fields(source, node, "expect-pin", {"pin", "value"});
  return ExpectPin{pin(source, fields.required("pin")), level(source, fields.required("value"))};
}

Action writeSerial(const Source& source, const YAML::Node& node) {
  return WriteSerial{nonEmptyText(source, node, "write-serial")};
}

using StepParser = Action (*)(const Source&, const YAML::Node&);

// In the order of the Action variant, so stepKey() reads the key by the variant's index.
constexpr std::pair<std::string_view, StepParser> kSteps[] = {
    {"wait-serial", waitSerial},     {"delay", delay},       {"press", press},
    {"wait-screen", waitScreen},     {"expect-screen", expectScreen},
    {"expect-symbol", expectSymbol}, {"set-button", setButton},
    {"wait-pin", waitPin},           {"expect-pin", expectPin},
    {"write-serial", writeSerial},
};
static_assert(std::size(kSteps) == std::variant_size_v<Action>);

std::string stepKeys() {
  std::string keys;
  for (const auto& [key, parse] : kSteps) keys += (keys.empty() ? "" : ", ") + std::string(key);
  return keys;
}

Step step(const Source& source, const YAML::Node& node) {
  if (!node.IsMap() || node.size() != 1) {
    source.fail(node, "a step is one key (" + stepKeys() + ") with its value");
  }
  const auto entry = *node.begin();
  const std::string key = entry.first.Scalar();
  const auto* known = std::find_if(std::begin(kSteps), std::end(kSteps), [&](const auto& s) { return s.first == key; });
  if (known == std::end(kSteps)) source.fail(entry.first, "unknown step " + quote(key) + " (steps: " + stepKeys() + ")");
  if (entry.second.IsNull()) source.fail(entry.first, key + " has no value");
  return Step{known->second(source, entry.second), lineOf(entry.first)};
}

void checkVersion(const Source& source, const YAML::Node& document) {
  const YAML::Node version = document["version"];
  if (!version.IsDefined()) source.fail(document, "version missing (this simulator reads version: 1)");
  const auto value = version.IsScalar() ? parseInteger(version.Scalar()) : std::nullopt;
  if (value != kFormatVersion) {
    source.fail(version, "unsupported version " + quote(version.IsScalar() ? version.Scalar() : "?") +
                             " (this simulator reads version: 1)");
  }
}

Scenario scenario(const Source& source, const YAML::Node& document) {
  if (!document.IsMap()) source.fail(document, "a scenario is a map of name, version and steps");
  const Fields top(source, document, "a scenario", {"name", "version", "steps"});
  checkVersion(source, document);
  Scenario result{source.file(), "", {}};
  if (const auto name = top.optional("name")) result.name = text(source, *name, "name");
  const YAML::Node steps = top.required("steps");
  if (!steps.IsSequence()) source.fail(steps, "steps must be a list");
  for (const YAML::Node& node : steps) result.steps.push_back(step(source, node));
  return result;
}

}  // namespace

Scenario parseScenario(std::string_view yaml, const std::string& fileName) {
  const Source source(fileName);
  YAML::Node document;
  try {
    document = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& error) {
    source.fail(error.mark.line + 1, error.msg);
  }
  return scenario(source, document);
}

namespace {

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void refuseFile(const std::filesystem::path& file, const std::string& problem) {
  throw ScenarioError(file.string() + ": " + problem);
}

// `bytes` is what was read when the file grew while it was read: no more than a lower bound.
[[noreturn]] void refuseSize(const std::filesystem::path& file, std::uint64_t bytes, bool exact) {
  refuseFile(file, (exact ? "" : "at least ") + std::to_string(bytes) + " bytes, more than the " +
                       std::to_string(kMaxScenarioBytes) + " (1 MiB) a scenario file may hold");
}

std::string readBounded(const std::filesystem::path& file, int fd, std::size_t sizeHint) {
  std::string bytes;
  bytes.reserve(sizeHint);
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) return bytes;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) refuseFile(file, std::string("cannot read the scenario file: ") + std::strerror(errno));
    bytes.append(chunk, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxScenarioBytes) refuseSize(file, bytes.size(), false);
  }
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// Only a regular file, and only up to the limit: a device or a pipe could feed the loader
// without end.
Scenario loadScenario(const std::filesystem::path& file) {
  // Non-blocking, so that opening a FIFO does not wait for a writer before it is refused.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuseFile(file, std::string("cannot read the scenario file: ") + std::strerror(errno));
  const OpenFile open(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) refuseFile(file, std::string("cannot read the scenario file: ") + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) refuseFile(file, "is " + kindOf(status.st_mode) + ", not a scenario file");
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > kMaxScenarioBytes) refuseSize(file, size, true);
  return parseScenario(readBounded(file, fd, static_cast<std::size_t>(size)), file.string());
}

std::string_view stepKey(const Action& action) { return kSteps[action.index()].first; }

}  // namespace sim::scenario
