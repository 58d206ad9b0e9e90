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
#include "yaml_stream.h"

namespace sim::scenario {

using common::BadInput;
using common::parseBounce;
using common::parseDuration;
using common::quote;

namespace {

constexpr int kFormatVersion = 1;

class Source {
 public:
  explicit Source(std::string file) : file_(std::move(file)) {}
  [[noreturn]] void fail(int line, const std::string& problem) const {
    throw ScenarioError(file_ + ":" + std::to_string(line) + ": " + problem);
  }
  [[noreturn]] void fail(const YamlNode& at, const std::string& problem) const { fail(at.line, problem); }
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

std::string joined(const std::vector<std::string_view>& names) {
  std::string text;
  for (const std::string_view name : names) text += (text.empty() ? "" : ", ") + std::string(name);
  return text;
}

// Each key of a map once and only a `known` one, each with a value; `owner` names the map.
class KeyCheck {
 public:
  KeyCheck(const Source& source, std::string_view owner, std::initializer_list<std::string_view> known)
      : source_(source), owner_(owner), known_(known) {}
  void operator()(const YamlNode& key, const YamlNode& value) {
    const std::string& name = key.scalar;
    if (!key.isScalar() || std::find(known_.begin(), known_.end(), name) == known_.end()) {
      source_.fail(key, "unknown key " + quote(name) + " in " + std::string(owner_) + " (keys: " + joined(known_) + ")");
    }
    // YAML keeps both; which one counts would be a guess.
    if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) {
      source_.fail(key, quote(name) + " given twice in " + std::string(owner_));
    }
    // A missing value has its position where the next token starts: point at the key.
    if (value.kind == YamlNode::Kind::Null) source_.fail(key, name + " has no value");
    seen_.push_back(name);
  }

 private:
  const Source& source_;
  std::string_view owner_;
  std::vector<std::string_view> known_;
  std::vector<std::string> seen_;
};

// The fields of one step written as a map: only `known` keys, each looked up by name.
class Fields {
 public:
  Fields(const Source& source, const YamlNode& node, std::string_view step,
         std::initializer_list<std::string_view> known)
      : source_(source), node_(node), step_(step) {
    if (!node.isMap()) source.fail(node, std::string(step) + " takes a map of " + joined(known));
    KeyCheck check(source, step, known);
    for (const auto& [key, value] : node.entries) check(*key, *value);
  }
  const YamlNode* optional(std::string_view key) const { return node_.find(key); }
  const YamlNode& required(std::string_view key) const {
    if (const YamlNode* value = optional(key)) return *value;
    source_.fail(node_, std::string(step_) + " needs " + std::string(key));
  }

 private:
  const Source& source_;
  const YamlNode& node_;
  std::string_view step_;
};

std::string text(const Source& source, const YamlNode& node, std::string_view what) {
  if (node.kind == YamlNode::Kind::Null) source.fail(node, std::string(what) + " has no value");
  if (!node.isScalar()) source.fail(node, std::string(what) + " must be a string");
  return node.scalar;
}

std::string nonEmptyText(const Source& source, const YamlNode& node, std::string_view what) {
  std::string value = text(source, node, what);
  if (value.empty()) source.fail(node, std::string(what) + " must not be empty");
  return value;
}

// A span of time as the command line reads it, refused as it would be there.
Cycle cycles(const Source& source, const YamlNode& node, std::string_view what, Cycle (*parse)(std::string_view)) {
  try {
    return parse(text(source, node, what));
  } catch (const BadInput& error) {
    source.fail(node, std::string(what) + ": " + error.what());
  }
}

Cycle duration(const Source& source, const YamlNode& node, std::string_view what) {
  return cycles(source, node, what, parseDuration);
}

std::optional<Cycle> optionalDuration(const Source& source, const YamlNode* node, std::string_view what) {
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

// Quotes make a string of whatever they hold, so a number or a boolean is written without.
void needPlain(const Source& source, const YamlNode& node, std::string_view what, std::string_view meant) {
  if (!node.plain) {
    source.fail(node, std::string(what) + " is the string " + quote(node.scalar) + "; write " + std::string(meant) +
                          " without quotes");
  }
}

std::int64_t integer(const Source& source, const YamlNode& node, std::string_view what) {
  const auto value = parseInteger(text(source, node, what));
  if (!value) source.fail(node, std::string(what) + " must be an integer");
  needPlain(source, node, what, "the number");
  return *value;
}

bool boolean(const Source& source, const YamlNode& node, std::string_view what) {
  bool value = false;
  if (!node.isScalar() || !YAML::convert<bool>::decode(YAML::Node(node.scalar), value)) {
    source.fail(node, std::string(what) + " must be true or false");
  }
  needPlain(source, node, what, "true or false");
  return value;
}

// A pin level: 0 (low) or 1 (high).
bool level(const Source& source, const YamlNode& node) {
  const std::int64_t value = integer(source, node, "value");
  if (value != 0 && value != 1) source.fail(node, "value must be 0 or 1");
  return value == 1;
}

std::string buttonNames() {
  std::string names;
  for (const ButtonDescription& button : ekTm4c123gxl().buttons) names += (names.empty() ? "" : ", ") + std::string(button.name);
  return names;
}

Button button(const Source& source, const YamlNode& node) {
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

PinName pin(const Source& source, const YamlNode& node) {
  const std::string name = text(source, node, "pin");
  if (auto found = findPin(name)) return PinName{found->port, found->pin, name};
  source.fail(node, "unknown pin " + quote(name) + " (" + pinNames() + ")");
}

int row(const Source& source, const YamlNode& node) {
  const std::int64_t value = integer(source, node, "row");
  if (value < 0 || value >= TerminalScreen::kDefaultRows) {
    source.fail(node, "row must be 0 to " + std::to_string(TerminalScreen::kDefaultRows - 1));
  }
  return static_cast<int>(value);
}

// Whatever size the variable turns out to have, its value is one a 32-bit word can hold read
// as the step says; the image's symbol narrows it once the image is loaded.
std::int64_t symbolValue(const Source& source, const YamlNode& node, bool isSigned) {
  const std::int64_t value = integer(source, node, "value");
  constexpr std::int64_t kUnsignedMax = std::numeric_limits<std::uint32_t>::max();
  if (!isSigned && (value < 0 || value > kUnsignedMax)) {
    source.fail(node, "value must fit an unsigned 32-bit word (0 to 4294967295)");
  }
  if (isSigned && (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())) {
    source.fail(node, std::string("value must fit a signed 32-bit word (-2147483648 to 2147483647)") +
                          (value > 0 && value <= kUnsignedMax ? "; signed: false reads the variable unsigned" : ""));
  }
  return value;
}

Action waitSerial(const Source& source, const YamlNode& node) {
  if (node.isScalar()) return WaitSerial{nonEmptyText(source, node, "wait-serial"), std::nullopt};
  const Fields fields(source, node, "wait-serial", {"text", "timeout"});
  return WaitSerial{nonEmptyText(source, fields.required("text"), "text"),
                    optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action delay(const Source& source, const YamlNode& node) { return Delay{duration(source, node, "delay")}; }

Action press(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "press", {"button", "hold", "bounce"});
  Press step{button(source, fields.required("button")), kTapHold, std::nullopt};
  if (const auto hold = fields.optional("hold")) {
    step.hold = duration(source, *hold, "hold");
    if (step.hold == 0) source.fail(*hold, "hold must be longer than 0");
  }
  if (const auto bounce = fields.optional("bounce")) step.bounce = cycles(source, *bounce, "bounce", parseBounce);
  return step;
}

Action waitScreen(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "wait-screen", {"row", "contains", "timeout"});
  return WaitScreen{row(source, fields.required("row")), nonEmptyText(source, fields.required("contains"), "contains"),
                    optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action expectScreen(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-screen", {"row", "text", "contains"});
  const int at = row(source, fields.required("row"));
  const YamlNode* whole = fields.optional("text");
  const YamlNode* part = fields.optional("contains");
  if ((whole != nullptr) == (part != nullptr)) source.fail(node, "expect-screen needs either text or contains");
  if (whole) return ExpectScreen{at, text(source, *whole, "text"), true};
  return ExpectScreen{at, nonEmptyText(source, *part, "contains"), false};
}

Action expectSymbol(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-symbol", {"name", "value", "signed"});
  const YamlNode* isSigned = fields.optional("signed");
  const bool readSigned = isSigned == nullptr || boolean(source, *isSigned, "signed");
  return ExpectSymbol{nonEmptyText(source, fields.required("name"), "name"),
                      symbolValue(source, fields.required("value"), readSigned), readSigned};
}

Action setButton(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "set-button", {"button", "pressed"});
  return SetButton{button(source, fields.required("button")), boolean(source, fields.required("pressed"), "pressed")};
}

Action waitPin(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "wait-pin", {"pin", "value", "timeout"});
  return WaitPin{pin(source, fields.required("pin")), level(source, fields.required("value")),
                 optionalDuration(source, fields.optional("timeout"), "timeout")};
}

Action expectPin(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-pin", {"pin", "value"});
  return ExpectPin{pin(source, fields.required("pin")), level(source, fields.required("value"))};
}

Action writeSerial(const Source& source, const YamlNode& node) {
  return WriteSerial{nonEmptyText(source, node, "write-serial")};
}

Action expectCycles(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-cycles", {"function", "max", "min"});
  const YamlNode* max = fields.optional("max");
  const YamlNode* min = fields.optional("min");
  if (max == nullptr && min == nullptr) source.fail(node, "expect-cycles needs max, min or both");
  return ExpectCycles{nonEmptyText(source, fields.required("function"), "function"),
                      optionalDuration(source, max, "max"), optionalDuration(source, min, "min")};
}

Action expectLatency(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-latency", {"handler", "max"});
  return ExpectLatency{nonEmptyText(source, fields.required("handler"), "handler"),
                       duration(source, fields.required("max"), "max")};
}

Action expectMasked(const Source& source, const YamlNode& node) {
  const Fields fields(source, node, "expect-masked", {"max"});
  return ExpectMasked{duration(source, fields.required("max"), "max")};
}

using StepParser = Action (*)(const Source&, const YamlNode&);

// In the order of the Action variant, so stepKey() reads the key by the variant's index.
constexpr std::pair<std::string_view, StepParser> kSteps[] = {
    {"wait-serial", waitSerial},     {"delay", delay},       {"press", press},
    {"wait-screen", waitScreen},     {"expect-screen", expectScreen},
    {"expect-symbol", expectSymbol}, {"set-button", setButton},
    {"wait-pin", waitPin},           {"expect-pin", expectPin},
    {"write-serial", writeSerial},   {"expect-cycles", expectCycles},
    {"expect-latency", expectLatency}, {"expect-masked", expectMasked},
};
static_assert(std::size(kSteps) == std::variant_size_v<Action>);

std::string stepKeys() {
  std::string keys;
  for (const auto& [key, parse] : kSteps) keys += (keys.empty() ? "" : ", ") + std::string(key);
  return keys;
}

Step step(const Source& source, const YamlNode& node) {
  if (!node.isMap() || node.entries.size() != 1) {
    source.fail(node, "a step is one key (" + stepKeys() + ") with its value");
  }
  const auto& [keyNode, value] = node.entries.front();
  const std::string& key = keyNode->scalar;
  const auto* known = std::find_if(std::begin(kSteps), std::end(kSteps), [&](const auto& s) { return s.first == key; });
  if (!keyNode->isScalar() || known == std::end(kSteps)) {
    source.fail(*keyNode, "unknown step " + quote(key) + " (steps: " + stepKeys() + ")");
  }
  if (value->kind == YamlNode::Kind::Null) source.fail(*keyNode, key + " has no value");
  return Step{known->second(source, *value), keyNode->line};
}

void checkVersion(const Source& source, const YamlNode& version) {
  const auto value = version.isScalar() ? parseInteger(version.scalar) : std::nullopt;
  if (value != kFormatVersion) {
    source.fail(version, "unsupported version " + quote(version.isScalar() ? version.scalar : "?") +
                             " (this simulator reads version: 1)");
  }
  needPlain(source, version, "version", "version: 1");
}

// Takes the file's top-level entries and its steps as the reader hands them over, each
// checked at once, so that the first problem reported is the first in the file.
class ScenarioBuilder final : public YamlSink {
 public:
  explicit ScenarioBuilder(const Source& source) : source_(source), result_{source.file(), "", {}} {}

  [[noreturn]] void notAMap(int line) override { source_.fail(line, "a scenario is a map of name, version and steps"); }
  void entry(const YamlNode& key, const YamlNode& value) override {
    keys_(key, value);
    if (key.scalar == "version") {
      checkVersion(source_, value);
      hasVersion_ = true;
    } else if (key.scalar == "name") {
      result_.name = text(source_, value, "name");
    } else {
      if (value.kind != YamlNode::Kind::Sequence) source_.fail(value, "steps must be a list");
      stepsLine_ = value.line;
    }
  }
  void item(const YamlNode& node) override { result_.steps.push_back(step(source_, node)); }

  Scenario finish(int rootLine) {
    if (!hasVersion_) source_.fail(rootLine, "version missing (this simulator reads version: 1)");
    if (!stepsLine_) source_.fail(rootLine, "a scenario needs steps");
    // A scenario that checks nothing would pass whatever the image does.
    if (result_.steps.empty()) source_.fail(*stepsLine_, "steps is empty: a scenario needs at least one step");
    return std::move(result_);
  }

 private:
  const Source& source_;
  KeyCheck keys_{source_, "a scenario", {"name", "version", "steps"}};
  Scenario result_;
  bool hasVersion_ = false;
  std::optional<int> stepsLine_;
};

}  // namespace

Scenario parseScenario(std::string_view yaml, const std::string& fileName) {
  const Source source(fileName);
  ScenarioBuilder builder(source);
  try {
    return builder.finish(readYamlDocument(yaml, "steps", builder));
  } catch (const YamlProblem& problem) {
    source.fail(problem.line, problem.message);
  }
}

namespace {

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "an unusual kind of file";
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
