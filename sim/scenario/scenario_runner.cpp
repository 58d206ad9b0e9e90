#include "sim/scenario_runner.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "sim/board.h"
#include "sim/board_observer.h"
#include "sim/call_trace.h"
#include "sim/debug_info.h"
#include "sim/text.h"
#include "sim/terminal_screen.h"

namespace sim::scenario {
namespace {

constexpr Cycle kSlice = kSystemClockHz / 100;  // a run of run() between polls
constexpr Cycle kForever = ~Cycle{0};
constexpr std::size_t kRecentBytes = 80;  // of UART0's stream, for what a failed wait saw
constexpr Cycle kCyclesPerMs = kSystemClockHz / 1000;
constexpr Cycle kCyclesPerUs = kSystemClockHz / 1'000'000;

// As a C string literal writes them: a stream's CR and LF matter to what a terminal shows, so
// they are spelled out too; other control bytes are escaped as everywhere else on stderr.
std::string quotedText(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += {'\\', c};
    } else {
      out += common::printable(std::string_view(&c, 1));
    }
  }
  return out + "\"";
}

std::string atTime(Cycle cycle) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", secondsFromCycles(cycle));
  return text;
}

std::string within(const std::optional<Cycle>& timeout) {
  return timeout ? " within " + formatDuration(*timeout) : "";
}

std::string_view trimmedRight(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Whether a text has appeared in a stream fed byte by byte, keeping only its length of it.
class TextWatch {
 public:
  explicit TextWatch(std::string text) : text_(std::move(text)) {}
  void feed(char byte) {
    if (seen_) return;
    window_.push_back(byte);
    if (window_.size() > text_.size()) window_.erase(0, 1);
    seen_ = window_ == text_;
  }
  bool seen() const { return seen_; }

 private:
  std::string text_;
  std::string window_;
  bool seen_ = false;
};

std::optional<ImageSymbol> variableSymbol(const Simulator& simulator, const std::string& name) {
  if (auto symbol = simulator.imageSymbol(name)) return symbol;
  // A file-local variable keeps only its mangled name (_ZL<length><name>) in the symbols.
  return simulator.imageSymbol("_ZL" + std::to_string(name.size()) + name);
}

constexpr bool readableSize(std::uint32_t bytes) { return bytes == 1 || bytes == 2 || bytes == 4; }

// The values a variable of `bytes` holds read signed or not.
std::pair<std::int64_t, std::int64_t> rangeOf(std::uint32_t bytes, bool isSigned) {
  const unsigned bits = 8 * bytes;
  if (isSigned) return {-(std::int64_t{1} << (bits - 1)), (std::int64_t{1} << (bits - 1)) - 1};
  return {0, (std::int64_t{1} << bits) - 1};
}

std::string describeRead(std::uint32_t bytes, bool isSigned) {
  const auto [low, high] = rangeOf(bytes, isSigned);
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") + " read " + (isSigned ? "signed" : "unsigned") +
         " (" + std::to_string(low) + " to " + std::to_string(high) + ")";
}

// Little-endian, as the Cortex-M4 of this part stores them.
std::optional<std::int64_t> readVariable(Simulator& simulator, const ImageSymbol& symbol, bool isSigned) {
  std::array<std::uint8_t, 4> bytes{};
  if (simulator.peek(symbol.address, std::span(bytes).first(symbol.size)) != symbol.size) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = symbol.size; i-- > 0;) value = value << 8 | bytes[i];
  const std::int64_t signBit = std::int64_t{1} << (8 * symbol.size - 1);
  return isSigned && (value & signBit) != 0 ? value - 2 * signBit : value;
}

}  // namespace

std::string formatDuration(Cycle cycles) {
  if (cycles % kSystemClockHz == 0) return std::to_string(cycles / kSystemClockHz) + " s";
  if (cycles % kCyclesPerMs == 0) return std::to_string(cycles / kCyclesPerMs) + " ms";
  if (cycles % kCyclesPerUs == 0) return std::to_string(cycles / kCyclesPerUs) + " us";
  return std::to_string(cycles) + " c";
}

int exitStatus(Verdict verdict, int timeoutExitCode) {
  switch (verdict) {
    case Verdict::Passed:
      return common::kExitOk;
    case Verdict::Failed:
      return common::kExitFailed;
    case Verdict::TimedOut:
      return timeoutExitCode;
    case Verdict::Stopped:
      return common::kExitStopped;
  }
  return common::kExitFailed;
}

class ScenarioRunner::Impl final : public BoardObserver {
 public:
  Impl(Simulator& simulator, RunChecks checks, ReceiveLine* line)
      : sim_(simulator), checks_(std::move(checks)), line_(line != nullptr ? *line : ownLine_.emplace()) {
    if (checks_.expectText) expectWatch_.emplace(*checks_.expectText);
    if (checks_.failText) failWatch_.emplace(*checks_.failText);
    sim_.addObserver(*this);
    if (ownLine_) {
      sim_.addObserver(*ownLine_);
      ownLine_->deliverOn(sim_.clock(), [&simulator = sim_](std::uint8_t byte) { simulator.sendToUart0(byte); });
    }
  }
  ~Impl() override {
    for (const VirtualClock::EventId id : events_) sim_.clock().cancel(id);
    if (ownLine_) sim_.removeObserver(*ownLine_);
    sim_.removeObserver(*this);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void onUartTransmit(unsigned uart, const WireByte& byte) override {
    if (uart != ekTm4c123gxl().consoleUart) return;
    const char c = static_cast<char>(byte.value);
    screen_->feed(std::string_view(&c, 1));
    recent_.push_back(c);
    if (recent_.size() > kRecentBytes) recent_.erase(0, 1);
    ++sinceStep_;
    for (auto* watch : {&expectWatch_, &failWatch_, &stepWatch_}) {
      if (*watch && !(*watch)->seen()) {
        (*watch)->feed(c);
        if ((*watch)->seen()) sim_.requestStop();
      }
    }
    recheck();
  }
  void onPinChange(const PinEvent&) override { recheck(); }
  // The longest latency of each handler, for expect-latency: which entry, when, how long.
  void onHandler(const HandlerEvent& event) override {
    if (!event.entry) return;
    Latency& worst = latencies_[std::string(event.name)];
    ++worst.entries;
    if (event.latency() > worst.cycles || worst.entries == 1) worst = {event.latency(), worst.entries, event.cycle, worst.entries};
  }
  void onBoardReset(Cycle) override {
    screen_.emplace();
    recheck();
  }

  void check(const Scenario& scenario) const;
  void start(const Scenario* scenario);
  void poll();
  const std::optional<Outcome>& outcome() const { return outcome_; }
  Simulator& simulator() { return sim_; }
  std::optional<std::string> unfinished() const {
    if (!stillExpecting()) return std::nullopt;
    return "the run ended at " + atTime(sim_.now()) + pending();
  }

 private:
  // Where a step stands: still running, or over with or without a failure.
  struct StepState {
    bool running;
    std::optional<Outcome> failure;
  };
  static constexpr StepState kRunning{true, std::nullopt};
  static constexpr StepState kDone{false, std::nullopt};

  // A step that names what this image or board does not have, refused at its line.
  struct Refusal {
    const std::string& file;
    int line;
    [[noreturn]] void operator()(const std::string& problem) const {
      throw ScenarioError(file + ":" + std::to_string(line) + ": " + problem);
    }
  };

  Simulator& sim_;
  RunChecks checks_;
  std::optional<ReceiveLine> ownLine_;
  ReceiveLine& line_;
  std::optional<TerminalScreen> screen_{std::in_place};
  std::string recent_;
  std::size_t sinceStep_ = 0;  // UART0 bytes since the step began
  std::optional<TextWatch> expectWatch_, failWatch_, stepWatch_;
  std::vector<VirtualClock::EventId> events_;
  std::optional<Outcome> outcome_;
  // The calls that expect-cycles weighs, traced from the scenario's start when it has one.
  struct Budgets {
    trace::DebugInfo info;
    trace::CallTrace calls;
    Budgets(Simulator& simulator, const std::string& image)
        : info(withRom(trace::DebugInfo::read(image), simulator)), calls(simulator, info, true) {}
    static trace::DebugInfo withRom(trace::DebugInfo info, const Simulator& simulator) {
      info.addRomOperations(simulator);
      return info;
    }
  };
  std::unique_ptr<Budgets> budgets_;
  struct Latency {
    Cycle cycles = 0;
    std::uint64_t entry = 0;  // which entry (from 1)
    Cycle at = 0;
    std::uint64_t entries = 0;
  };
  std::map<std::string, Latency> latencies_;
  const Scenario* scenario_ = nullptr;
  std::size_t step_ = 0;
  bool stepRunning_ = false;
  Cycle runStart_ = 0;
  // The running step: what it waits for, when it ends (or times out), and how it then fails.
  std::function<bool()> condition_;
  bool met_ = false;
  std::optional<Cycle> endsAt_;
  std::function<Outcome()> onTimeout_;

  void recheck() {
    if (condition_ && !met_ && condition_()) {
      met_ = true;
      sim_.requestStop();
    }
  }
  // Ending a run changes nothing on the board, so it does not keep a stalled wait alive.
  void stopAt(Cycle cycle) {
    events_.push_back(sim_.clock().schedule(cycle, [&simulator = sim_] { simulator.requestStop(); }, /*background=*/true));
  }
  void endAt(Cycle cycle) {
    endsAt_ = cycle;
    stopAt(cycle);
  }
  StepState waitFor(std::function<bool()> condition, const std::optional<Cycle>& timeout,
                    std::function<Outcome()> onTimeout) {
    condition_ = std::move(condition);
    onTimeout_ = std::move(onTimeout);
    met_ = false;
    recheck();
    if (timeout) endAt(sim_.now() + *timeout);
    return progress();
  }
  StepState progress() {
    if (condition_) {
      if (met_) return kDone;
      if (endsAt_ && sim_.now() >= *endsAt_) return {false, onTimeout_()};
      return kRunning;
    }
    return sim_.now() >= endsAt_.value_or(0) ? kDone : kRunning;
  }
  void endStep() {
    ++step_;
    stepRunning_ = false;
    condition_ = nullptr;
    onTimeout_ = nullptr;
    met_ = false;
    endsAt_.reset();
    stepWatch_.reset();
    sinceStep_ = 0;
  }
  std::optional<Outcome> advanceSteps() {
    while (step_ < scenario_->steps.size()) {
      const StepState state =
          stepRunning_ ? progress()
                       : std::visit([this](const auto& step) { return begin(step); }, scenario_->steps[step_].action);
      if (state.failure) return state.failure;
      stepRunning_ = state.running;
      if (state.running) return std::nullopt;
      endStep();
    }
    return std::nullopt;
  }
  void decide(Outcome outcome) {
    outcome_ = std::move(outcome);
    sim_.requestStop();
  }

  bool stillExpecting() const {
    return (scenario_ != nullptr && step_ < scenario_->steps.size()) || (expectWatch_ && !expectWatch_->seen());
  }
  std::string during() const {
    if (scenario_ == nullptr || step_ >= scenario_->steps.size()) return "";
    const Step& step = scenario_->steps[step_];
    return " during step " + std::to_string(step_ + 1) + " (" + std::string(stepKey(step.action)) + ", " +
           scenario_->file + ":" + std::to_string(step.line) + ")";
  }
  std::string pending() const {
    if (scenario_ != nullptr && step_ < scenario_->steps.size()) return during();
    return " before UART0 sent " + quotedText(*checks_.expectText);
  }

  Cycle timeoutAt() const { return checks_.timeout ? runStart_ + *checks_.timeout : kForever; }
  Cycle untilAt() const { return checks_.until ? runStart_ + *checks_.until : kForever; }

  Outcome passed() const {
    std::string message;
    if (scenario_ != nullptr) {
      message = scenario_->file + ": " + (scenario_->name.empty() ? "" : "'" + scenario_->name + "' ") + "passed, " +
                std::to_string(scenario_->steps.size()) + " steps";
    }
    if (expectWatch_) message += (message.empty() ? "UART0 sent " : ", UART0 sent ") + quotedText(*checks_.expectText);
    return {Verdict::Passed, message + " at " + atTime(sim_.now()), sim_.now()};
  }
  Outcome endedAt(const std::string& how) const {
    if (!stillExpecting()) return {Verdict::Passed, "", sim_.now()};
    return {Verdict::Failed, how + " at " + atTime(sim_.now()) + pending(), sim_.now()};
  }
  Outcome timedOut() const {
    return {Verdict::TimedOut,
            "timeout: " + formatDuration(*checks_.timeout) + " of virtual time passed" + (stillExpecting() ? pending() : ""),
            sim_.now()};
  }
  Outcome failed(const std::string& expected, const std::string& seen) const {
    const Step& step = scenario_->steps[step_];
    return {Verdict::Failed,
            scenario_->file + ":" + std::to_string(step.line) + ": step " + std::to_string(step_ + 1) + " " +
                std::string(stepKey(step.action)) + " failed at " + atTime(sim_.now()) + "\n  expected: " + expected +
                "\n  seen:     " + seen,
            sim_.now()};
  }
  StepState failure(const std::string& expected, const std::string& seen) const {
    return {false, failed(expected, seen)};
  }

  std::string seenSinceStep() const {
    if (sinceStep_ == 0) return "nothing on UART0";
    const std::size_t shown = std::min(sinceStep_, recent_.size());
    return (shown < sinceStep_ ? "..." : "") + quotedText(std::string_view(recent_).substr(recent_.size() - shown));
  }
  std::string rowSeen(int row) const { return "row " + std::to_string(row) + " " + quotedText(screen_->row(row)); }
  std::string pinSeen(const PinName& pin) const {
    return pin.text + " = " + (sim_.pinLevel(pin.port, pin.pin) ? "1" : "0");
  }

  void needPort(char port, unsigned pin, const std::string& what, const Refusal& refuse) const {
    try {
      sim_.pinLevel(port, pin);
    } catch (const std::exception&) {
      refuse(onAbsentPort(what, port));
    }
  }
  // Only what the symbol table states a variable's bytes to be is read: a word at a byte
  // variable would take in its neighbours, and at a function its code.
  void checkStep(const ExpectSymbol& step, const Refusal& refuse) const {
    const auto symbol = variableSymbol(sim_, step.name);
    const std::string name = common::quote(step.name);
    if (!symbol) refuse("the image has no symbol " + name);
    if (symbol->function) refuse(name + " is a function; expect-symbol reads a variable");
    if (!readableSize(symbol->size)) {
      refuse(name + (symbol->size == 0 ? " states no size" : " is " + std::to_string(symbol->size) + " bytes") +
             "; expect-symbol reads a variable of 1, 2 or 4 bytes");
    }
    if (!readVariable(sim_, *symbol, step.isSigned)) refuse("symbol " + name + " is not a variable in memory");
    const auto [low, high] = rangeOf(symbol->size, step.isSigned);
    if (step.value < low || step.value > high) {
      const bool fitsUnsigned = step.isSigned && step.value > high && step.value <= 2 * high + 1;
      refuse("value " + std::to_string(step.value) + " does not fit " + name + ", " +
             describeRead(symbol->size, step.isSigned) + (fitsUnsigned ? "; signed: false reads it unsigned" : ""));
    }
  }
  void checkStep(const WaitPin& step, const Refusal& refuse) const { needPort(step.pin.port, step.pin.pin, step.pin.text, refuse); }
  void checkStep(const ExpectPin& step, const Refusal& refuse) const { needPort(step.pin.port, step.pin.pin, step.pin.text, refuse); }
  void checkButton(Button button, const Refusal& refuse) const {
    const ButtonDescription& described = describe(button);
    needPort(described.pin.port, described.pin.pin, std::string(described.name), refuse);
  }
  void checkStep(const Press& step, const Refusal& refuse) const { checkButton(step.button, refuse); }
  void checkStep(const SetButton& step, const Refusal& refuse) const { checkButton(step.button, refuse); }
  void checkStep(const WriteSerial&, const Refusal& refuse) const {
    try {
      sim_.uart(0);
    } catch (const std::exception&) {
      refuse("write-serial needs UART0, which this device variant does not have");
    }
  }
  void checkStep(const ExpectCycles& step, const Refusal& refuse) const {
    if (!checks_.image) refuse("expect-cycles needs the image's symbols, and this run names no image");
    const trace::DebugInfo info = Budgets::withRom(trace::DebugInfo::read(*checks_.image), sim_);
    const auto& functions = info.functions();
    const bool known = std::any_of(functions.begin(), functions.end(),
                                   [&](const trace::CodeFunction& f) { return f.name == step.function; });
    if (!known) refuse("the image has no function " + common::quote(step.function));
  }
  void checkStep(const ExpectLatency& step, const Refusal& refuse) const {
    if (!sim_.symbol(step.handler)) refuse("the image has no handler " + common::quote(step.handler));
  }
  // The other steps name nothing beyond what every image and variant has.
  template <typename Other>
  void checkStep(const Other&, const Refusal&) const {}

  StepState begin(const WaitSerial& step) {
    stepWatch_.emplace(step.text);
    return waitFor([this] { return stepWatch_->seen(); }, step.timeout, [this, &step] {
      return failed(quotedText(step.text) + " on UART0" + within(step.timeout), seenSinceStep());
    });
  }
  StepState begin(const Delay& step) {
    endAt(sim_.now() + step.duration);
    return progress();
  }
  StepState begin(const Press& step) {
    sim_.pressButton(step.button, sim_.now(), step.hold, step.bounce);
    endAt(sim_.now() + step.hold);
    return progress();
  }
  StepState begin(const WaitScreen& step) {
    return waitFor([this, &step] { return screen_->row(step.row).find(step.contains) != std::string::npos; },
                   step.timeout, [this, &step] {
                     return failed("row " + std::to_string(step.row) + " containing " + quotedText(step.contains) +
                                       within(step.timeout),
                                   rowSeen(step.row));
                   });
  }
  StepState begin(const ExpectScreen& step) {
    const std::string row = screen_->row(step.row);
    if (step.wholeRow ? row == trimmedRight(step.text) : row.find(step.text) != std::string::npos) return kDone;
    return failure("row " + std::to_string(step.row) + (step.wholeRow ? " reading " : " containing ") + quotedText(step.text),
                   rowSeen(step.row));
  }
  StepState begin(const ExpectSymbol& step) {
    const auto value = readVariable(sim_, *variableSymbol(sim_, step.name), step.isSigned).value_or(0);
    if (value == step.value) return kDone;
    return failure(step.name + " = " + std::to_string(step.value), step.name + " = " + std::to_string(value));
  }
  StepState begin(const SetButton& step) {
    sim_.setButton(step.button, step.pressed);
    return kDone;
  }
  StepState begin(const WaitPin& step) {
    return waitFor([this, &step] { return sim_.pinLevel(step.pin.port, step.pin.pin) == step.high; }, step.timeout,
                   [this, &step] {
                     return failed(step.pin.text + " = " + (step.high ? "1" : "0") + within(step.timeout), pinSeen(step.pin));
                   });
  }
  StepState begin(const ExpectPin& step) {
    if (sim_.pinLevel(step.pin.port, step.pin.pin) == step.high) return kDone;
    return failure(step.pin.text + " = " + (step.high ? "1" : "0"), pinSeen(step.pin));
  }
  StepState begin(const ExpectCycles& step) {
    const trace::CallTrace& calls = budgets_->calls;
    const trace::CallCosts& costs = calls.callCosts()[*calls.functionNamed(step.function)];
    const std::string within =
        "every call of " + step.function + " taking " +
        (step.max && step.min ? std::to_string(*step.min) + " to " + std::to_string(*step.max)
         : step.max           ? "at most " + std::to_string(*step.max)
                              : "at least " + std::to_string(*step.min)) +
        " cycles";
    if (costs.calls == 0) return failure(within, "no call of " + step.function + " has returned");
    auto call = [&](std::uint64_t n, Cycle at, Cycle cycles) {
      return "call " + std::to_string(n) + " of " + std::to_string(costs.calls) + " (at " + atTime(at) + ") took " +
             std::to_string(cycles) + " cycles";
    };
    if (step.max && costs.maxInclusive > *step.max) return failure(within, call(costs.maxCall, costs.maxAt, costs.maxInclusive));
    if (step.min && costs.minInclusive < *step.min) return failure(within, call(costs.minCall, costs.minAt, costs.minInclusive));
    return kDone;
  }
  StepState begin(const ExpectLatency& step) {
    const std::string within = "every entry of " + step.handler + " within " + std::to_string(step.max) +
                               " cycles of its pend";
    const auto worst = latencies_.find(step.handler);
    if (worst == latencies_.end()) return failure(within, step.handler + " was never entered");
    if (worst->second.cycles <= step.max) return kDone;
    return failure(within, "entry " + std::to_string(worst->second.entry) + " of " +
                               std::to_string(worst->second.entries) + " (at " + atTime(worst->second.at) + ") came " +
                               std::to_string(worst->second.cycles) + " cycles after its pend");
  }
  StepState begin(const ExpectMasked& step) {
    const Cycle longest = sim_.longestInterruptsMasked();
    if (longest <= step.max) return kDone;
    return failure("interrupts masked for at most " + std::to_string(step.max) + " cycles at a stretch",
                   "a stretch of " + std::to_string(longest) + " cycles");
  }
  // The step ends as its last byte's stop bit is in.
  StepState begin(const WriteSerial& step) {
    line_.type(step.bytes, sim_.now());
    endAt(*line_.lastDue());
    return progress();
  }
};

void ScenarioRunner::Impl::start(const Scenario* scenario) {
  scenario_ = scenario;
  const bool weighsCalls = scenario != nullptr && std::any_of(scenario->steps.begin(), scenario->steps.end(), [](const Step& s) {
    return std::holds_alternative<ExpectCycles>(s.action);
  });
  if (weighsCalls && checks_.image) budgets_ = std::make_unique<Budgets>(sim_, *checks_.image);
  runStart_ = sim_.now();
  step_ = 0;
  stepRunning_ = false;
  outcome_.reset();
  if (checks_.timeout) stopAt(timeoutAt());
  if (checks_.until) stopAt(untilAt());
  poll();
}

void ScenarioRunner::Impl::poll() {
  if (outcome_) return;
  if (failWatch_ && failWatch_->seen()) {
    return decide({Verdict::Failed,
                   "UART0 sent the fail text " + quotedText(*checks_.failText) + " at " + atTime(sim_.now()) + during(),
                   sim_.now()});
  }
  if (scenario_ != nullptr) {
    if (auto failure = advanceSteps()) return decide(std::move(*failure));
  }
  if ((scenario_ != nullptr || expectWatch_) && !stillExpecting()) return decide(passed());
  if (sim_.now() >= timeoutAt()) return decide(timedOut());
  if (sim_.now() >= untilAt()) return decide(endedAt("the run ended (--until)"));
}

void ScenarioRunner::Impl::check(const Scenario& scenario) const {
  for (const Step& step : scenario.steps) {
    const Refusal refusal{scenario.file, step.line};
    std::visit([&](const auto& action) { checkStep(action, refusal); }, step.action);
  }
}

ScenarioRunner::ScenarioRunner(Simulator& simulator, RunChecks checks, ReceiveLine* line)
    : impl_(std::make_unique<Impl>(simulator, std::move(checks), line)) {}
ScenarioRunner::~ScenarioRunner() = default;
void ScenarioRunner::check(const Scenario& scenario) const { impl_->check(scenario); }
void ScenarioRunner::start(const Scenario* scenario) { impl_->start(scenario); }
void ScenarioRunner::poll() { impl_->poll(); }
const std::optional<Outcome>& ScenarioRunner::outcome() const { return impl_->outcome(); }
std::optional<std::string> ScenarioRunner::unfinished() const { return impl_->unfinished(); }

Outcome ScenarioRunner::run(const Scenario* scenario) {
  start(scenario);
  while (!outcome()) {
    const RunResult result = impl_->simulator().runFor(kSlice);
    // Parked, trapped, stalled, stopped at an unmodelled register, exited: the run is over.
    if (result.reason != StopReason::TimeUp) {
      const auto note = unfinished();
      return {Verdict::Stopped, result.message + (note ? "\n" + *note : ""), result.cycle};
    }
    poll();
  }
  return *outcome();
}

}  // namespace sim::scenario
