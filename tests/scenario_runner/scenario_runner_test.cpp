// The scenario runner on the real image: what passes, what fails and how it says so (step,
// line, expected, seen, virtual time), the run-wide checks, and the inputs it drives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board_observer.h"
#include "sim/receive_line.h"
#include "sim/scenario.h"
#include "sim/scenario_runner.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"

namespace {

using namespace sim::scenario;
using sim::Cycle;

constexpr Cycle kSecond = sim::kSystemClockHz;
constexpr Cycle kMs = kSecond / 1000;
constexpr const char* kHeader = "name: t\nversion: 1\nsteps:\n";  // steps start on line 4
constexpr const char* kStartup = "  - wait-serial: {text: \"T1: 4000  T2: 4000\", timeout: 100ms}\n";

class Runner : public ::testing::Test {
 protected:
  explicit Runner(sim::SimulatorOptions options = {}) : sim(std::move(options)) { sim.loadElf(PENDRAVINE_FIRMWARE_ELF); }

  Outcome run(const std::string& steps, RunChecks checks = {}) {
    const Scenario scenario = parseScenario(kHeader + steps, "t.yaml");
    ScenarioRunner runner(sim, std::move(checks));
    runner.check(scenario);
    return runner.run(&scenario);
  }

  sim::Simulator sim;
};

TEST_F(Runner, PassesTheExampleAtTheTimesItsChecksAssume) {
  const Outcome outcome = run(std::string(kStartup) +
                              "  - delay: 1200ms\n"
                              "  - press: {button: SW2, hold: 150ms, bounce: 5ms}\n"
                              "  - wait-screen: {row: 1, contains: \"T1: 3997\", timeout: 1s}\n"
                              "  - expect-screen: {row: 1, text: \"T1: 3997  T2: 3998\"}\n"
                              "  - expect-symbol: {name: TurnOffCtwo, value: 1}\n"
                              "  - set-button: {button: SW1, pressed: true}\n"
                              "  - wait-pin: {pin: PF1, value: 0, timeout: 2s}\n"
                              "  - expect-pin: {pin: LED_GREEN, value: 0}\n"
                              "  - write-serial: \"abc\\r\"\n");
  EXPECT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
  EXPECT_EQ(exitStatus(outcome.verdict), 0);
  // The red LED falls at the 2 s tick; four bytes at 115200 baud follow.
  EXPECT_GT(outcome.cycle, 2 * kSecond);
  EXPECT_LT(outcome.cycle, 2 * kSecond + 20 * kMs);
  EXPECT_NE(outcome.message.find("passed, 10 steps"), std::string::npos) << outcome.message;
}

struct Failure {
  const char* name;
  const char* steps;  // after the start-up wait, so the failing step is step 2, line 5
  const char* expected;
  const char* seen;
  Cycle notBefore;  // virtual time the failure cannot come sooner than
};

void PrintTo(const Failure& c, std::ostream* os) { *os << c.name; }

class StepFailure : public Runner, public ::testing::WithParamInterface<Failure> {};

TEST_P(StepFailure, SaysStepLineExpectedSeenAndTime) {
  const Failure& c = GetParam();
  const Outcome outcome = run(std::string(kStartup) + c.steps);
  ASSERT_EQ(outcome.verdict, Verdict::Failed) << outcome.message;
  EXPECT_EQ(exitStatus(outcome.verdict), 1);
  const std::string& m = outcome.message;
  char time[32];
  std::snprintf(time, sizeof time, "%.6f s", sim::secondsFromCycles(outcome.cycle));
  EXPECT_EQ(m.rfind("t.yaml:5: step 2 ", 0), 0u) << m;
  EXPECT_NE(m.find(std::string("failed at ") + time), std::string::npos) << m;
  EXPECT_NE(m.find(std::string("expected: ") + c.expected), std::string::npos) << m;
  EXPECT_NE(m.find(std::string("seen:     ") + c.seen), std::string::npos) << m;
  EXPECT_GE(outcome.cycle, c.notBefore);
  EXPECT_EQ(outcome.cycle, sim.now());
}

INSTANTIATE_TEST_SUITE_P(
    Runner, StepFailure,
    ::testing::Values(
        Failure{"ExpectScreenText", "  - expect-screen: {row: 1, text: \"T1: 4000  T2: 3999\"}\n",
                "row 1 reading \"T1: 4000  T2: 3999\"", "row 1 \"T1: 4000  T2: 4000\"", 0},
        Failure{"ExpectScreenContains", "  - expect-screen: {row: 0, contains: T1}\n", "row 0 containing \"T1\"",
                "row 0 \"Pendravine\"", 0},
        Failure{"WaitSerialTimeout", "  - wait-serial: {text: \"T1: 3990\", timeout: 1200ms}\n",
                "\"T1: 3990\" on UART0 within 1200 ms",
                "...\"3999  T2: 3999\\x1b[K\\x1b[2J\\x1b[HPendravine\\r\\n\\rT1: 3999  T2: 3998\\x1b[K\\rT1: 3998  T2: "
                "3998\\x1b[K\"",
                1200 * kMs},
        Failure{"WaitSerialSeesNothing", "  - wait-serial: {text: \"T1\", timeout: 300ms}\n",
                "\"T1\" on UART0 within 300 ms", "nothing on UART0", 300 * kMs},
        Failure{"WaitScreenTimeout", "  - wait-screen: {row: 2, contains: T1, timeout: 600ms}\n",
                "row 2 containing \"T1\" within 600 ms", "row 2 \"\"", 600 * kMs},
        Failure{"ExpectSymbol", "  - expect-symbol: {name: cOne, value: 3999}\n", "cOne = 3999", "cOne = 4000", 0},
        Failure{"ExpectSymbolNegative", "  - expect-symbol: {name: TurnOffCone, value: -1}\n", "TurnOffCone = -1",
                "TurnOffCone = 0", 0},
        Failure{"WaitPinTimeout", "  - wait-pin: {pin: LED_GREEN, value: 1, timeout: 1500ms}\n",
                "LED_GREEN = 1 within 1500 ms", "LED_GREEN = 0", 1500 * kMs},
        Failure{"ExpectPin", "  - expect-pin: {pin: PF2, value: 1}\n", "PF2 = 1", "PF2 = 0", 0}));

TEST_F(Runner, TimeoutEndsTheRunWithTheChosenExitCode) {
  RunChecks checks;
  checks.timeout = kSecond;
  const Outcome outcome = run(std::string(kStartup) + "  - wait-serial: never\n", checks);
  ASSERT_EQ(outcome.verdict, Verdict::TimedOut) << outcome.message;
  EXPECT_EQ(exitStatus(outcome.verdict), 42);
  EXPECT_EQ(exitStatus(outcome.verdict, 7), 7);
  // Counted from the start of the run, not of the step.
  EXPECT_GE(outcome.cycle, kSecond);
  EXPECT_LT(outcome.cycle, kSecond + kMs);
  EXPECT_NE(outcome.message.find("timeout: 1 s of virtual time"), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find("during step 2 (wait-serial, t.yaml:5)"), std::string::npos) << outcome.message;
}

TEST_F(Runner, StepTimeoutIsAFailureNotATimeout) {
  RunChecks checks;
  checks.timeout = 2 * kSecond;
  EXPECT_EQ(run("  - wait-serial: {text: never, timeout: 1s}\n", checks).verdict, Verdict::Failed);
}

TEST_F(Runner, UntilFailsOnlyWhatIsStillExpected) {
  RunChecks checks;
  checks.until = kSecond;
  const Outcome pending = run("  - wait-serial: never\n", checks);
  EXPECT_EQ(pending.verdict, Verdict::Failed);
  EXPECT_NE(pending.message.find("the run ended"), std::string::npos) << pending.message;

  ScenarioRunner plain(sim, checks);
  const Outcome nothingExpected = plain.run(nullptr);
  EXPECT_EQ(nothingExpected.verdict, Verdict::Passed) << nothingExpected.message;
  EXPECT_EQ(sim.now(), nothingExpected.cycle);
}

TEST_F(Runner, ExpectTextPassesAsSoonAsItIsSent) {
  RunChecks checks;
  checks.expectText = "T1: 3998  T2: 3998";
  ScenarioRunner runner(sim, checks);
  const Outcome outcome = runner.run(nullptr);
  ASSERT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
  // The 1 s tick's second status line; the run stops within a block of its last byte.
  EXPECT_GT(outcome.cycle, kSecond);
  EXPECT_LT(outcome.cycle, kSecond + 10 * kMs);
  EXPECT_EQ(sim.now(), outcome.cycle);
}

TEST_F(Runner, ExpectTextIsAwaitedAfterTheSteps) {
  RunChecks checks;
  checks.expectText = "T1: 3999  T2: 3999";
  const Outcome outcome = run("  - delay: 100ms\n", checks);
  ASSERT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
  EXPECT_GT(outcome.cycle, 500 * kMs);
  EXPECT_LT(outcome.cycle, 510 * kMs);
}

TEST_F(Runner, FailTextFailsTheStepItAppearsIn) {
  RunChecks checks;
  checks.failText = "T2: 3998";
  const Outcome outcome = run(std::string(kStartup) + "  - delay: 5s\n", checks);
  ASSERT_EQ(outcome.verdict, Verdict::Failed) << outcome.message;
  EXPECT_GT(outcome.cycle, kSecond);
  EXPECT_LT(outcome.cycle, kSecond + 10 * kMs);
  EXPECT_NE(outcome.message.find("fail text \"T2: 3998\""), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find("during step 2 (delay, t.yaml:5)"), std::string::npos) << outcome.message;
}

TEST_F(Runner, ParkedProcessorStopsTheRun) {
  sim.forceNmi();
  const Outcome outcome = run("  - delay: 1s\n");
  EXPECT_EQ(outcome.verdict, Verdict::Stopped);
  EXPECT_EQ(exitStatus(outcome.verdict), 3);
  EXPECT_NE(outcome.message.find("NMI"), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.message.find("during step 1 (delay, t.yaml:4)"), std::string::npos) << outcome.message;
}

TEST_F(Runner, CheckRefusesWhatTheImageLacksBeforeAnythingRuns) {
  const Scenario scenario = parseScenario(std::string(kHeader) + "  - delay: 1s\n  - expect-symbol: {name: cThree, value: 1}\n", "t.yaml");
  ScenarioRunner runner(sim, {});
  try {
    runner.check(scenario);
    FAIL() << "accepted";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(std::string(error.what()), "t.yaml:5: the image has no symbol 'cThree'");
  }
  EXPECT_EQ(sim.now(), 0u);
}

// What check() says of a one-step scenario; empty when it accepts it.
std::string refusalOf(sim::Simulator& simulator, const std::string& step) {
  const Scenario scenario = parseScenario(std::string(kHeader) + step, "t.yaml");
  ScenarioRunner runner(simulator, {});
  try {
    runner.check(scenario);
  } catch (const ScenarioError& error) {
    return error.what();
  }
  return "";
}

// A variable read at the cycle the run begins, with the bytes just past it set, so that a read
// wider than the variable shows.
struct SymbolRead {
  const char* name;
  const char* symbol;
  std::vector<std::uint8_t> bytes;  // put at the symbol first; none: as the image has it
  const char* fields;               // of the expect-symbol step
  const char* seen;                 // null: the step passes
};

void PrintTo(const SymbolRead& c, std::ostream* os) { *os << c.name; }

class SymbolReadAt : public Runner, public ::testing::WithParamInterface<SymbolRead> {};

TEST_P(SymbolReadAt, ReadsTheVariablesOwnBytes) {
  const SymbolRead& c = GetParam();
  const auto symbol = sim.imageSymbol(c.symbol);
  ASSERT_TRUE(symbol.has_value());
  if (!c.bytes.empty()) {
    ASSERT_TRUE(sim.poke(symbol->address, c.bytes));
    ASSERT_TRUE(sim.poke(symbol->address + symbol->size, std::vector<std::uint8_t>(4, 0xAA)));
  }
  const Outcome outcome = run(std::string("  - expect-symbol: ") + c.fields + "\n");
  EXPECT_EQ(outcome.cycle, 0u);
  if (c.seen == nullptr) {
    EXPECT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
  } else {
    EXPECT_EQ(outcome.verdict, Verdict::Failed);
    EXPECT_NE(outcome.message.find(std::string("seen:     ") + c.seen), std::string::npos) << outcome.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runner, SymbolReadAt,
    ::testing::Values(
        SymbolRead{"Byte", "ui8SwitchClockA", {0x05}, "{name: ui8SwitchClockA, value: 5}", nullptr},
        SymbolRead{"ByteSignedByDefault", "ui8SwitchClockA", {0xFF}, "{name: ui8SwitchClockA, value: -1}", nullptr},
        SymbolRead{"ByteUnsigned", "ui8SwitchClockA", {0xFF}, "{name: ui8SwitchClockA, value: 255, signed: false}",
                   nullptr},
        SymbolRead{"ByteTopBitSigned", "ui8SwitchClockA", {0x80}, "{name: ui8SwitchClockA, value: -128, signed: true}",
                   nullptr},
        SymbolRead{"ByteMismatch", "ui8SwitchClockA", {0x7F}, "{name: ui8SwitchClockA, value: 126}",
                   "ui8SwitchClockA = 127"},
        SymbolRead{"ByteUnsignedMismatch", "ui8SwitchClockA", {0x80}, "{name: ui8SwitchClockA, value: 127, signed: false}",
                   "ui8SwitchClockA = 128"},
        SymbolRead{"HalfwordInFlash", "_ZN12_GLOBAL__N_1L6kSpaceE", {}, "{name: _ZN12_GLOBAL__N_1L6kSpaceE, value: 32}",
                   nullptr},
        SymbolRead{"WordUnsigned", "cOne", {0xFF, 0xFF, 0xFF, 0xFF}, "{name: cOne, value: 4294967295, signed: false}",
                   nullptr},
        SymbolRead{"WordSigned", "cOne", {0xFF, 0xFF, 0xFF, 0xFF}, "{name: cOne, value: -1}", nullptr},
        SymbolRead{"WordMismatch", "cOne", {0x00, 0x00, 0x00, 0x80}, "{name: cOne, value: 0}", "cOne = -2147483648"}));

// Only a variable of 1, 2 or 4 bytes is read, and only a value it can hold is looked for.
struct SymbolRefusal {
  const char* name;
  const char* fields;
  const char* problem;  // after "t.yaml:4: "
};

void PrintTo(const SymbolRefusal& c, std::ostream* os) { *os << c.name; }

class SymbolRefused : public Runner, public ::testing::WithParamInterface<SymbolRefusal> {};

TEST_P(SymbolRefused, BeforeAnythingRuns) {
  const SymbolRefusal& c = GetParam();
  EXPECT_EQ(refusalOf(sim, std::string("  - expect-symbol: ") + c.fields + "\n"), std::string("t.yaml:4: ") + c.problem);
  EXPECT_EQ(sim.now(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, SymbolRefused,
    ::testing::Values(
        SymbolRefusal{"Function", "{name: main, value: 0}", "'main' is a function; expect-symbol reads a variable"},
        SymbolRefusal{"Array", "{name: g_ui32UARTPeriph, value: 0}",
                      "'g_ui32UARTPeriph' is 12 bytes; expect-symbol reads a variable of 1, 2 or 4 bytes"},
        SymbolRefusal{"Label", "{name: __bss_start, value: 0}",
                      "'__bss_start' states no size; expect-symbol reads a variable of 1, 2 or 4 bytes"},
        SymbolRefusal{"BeyondASignedByte", "{name: ui8SwitchClockA, value: 128}",
                      "value 128 does not fit 'ui8SwitchClockA', 1 byte read signed (-128 to 127); signed: false reads "
                      "it unsigned"},
        SymbolRefusal{"BelowASignedByte", "{name: ui8SwitchClockA, value: -129}",
                      "value -129 does not fit 'ui8SwitchClockA', 1 byte read signed (-128 to 127)"},
        SymbolRefusal{"BeyondAnUnsignedByte", "{name: ui8SwitchClockA, value: 256, signed: false}",
                      "value 256 does not fit 'ui8SwitchClockA', 1 byte read unsigned (0 to 255)"},
        SymbolRefusal{"BeyondAnUnsignedHalfword", "{name: _ZN12_GLOBAL__N_1L6kSpaceE, value: 65536, signed: false}",
                      "value 65536 does not fit '_ZN12_GLOBAL__N_1L6kSpaceE', 2 bytes read unsigned (0 to 65535)"}));

sim::SimulatorOptions without(sim::ClockGate peripheral) {
  sim::SimulatorOptions options;
  options.absentPeripherals.push_back(peripheral);
  return options;
}

class AbsentGpioF : public Runner {
 protected:
  AbsentGpioF() : Runner(without({sim::GateClass::Gpio, 5})) {}
};

TEST_F(AbsentGpioF, ButtonsAndPinsOfTheMissingPortAreRefused) {
  EXPECT_EQ(refusalOf(sim, "  - press: {button: SW1}\n"),
            "t.yaml:4: SW1 is on GPIOF, which this device variant does not have");
  EXPECT_EQ(refusalOf(sim, "  - set-button: {button: SW2, pressed: true}\n"),
            "t.yaml:4: SW2 is on GPIOF, which this device variant does not have");
  EXPECT_EQ(refusalOf(sim, "  - expect-pin: {pin: LED_RED, value: 0}\n"),
            "t.yaml:4: LED_RED is on GPIOF, which this device variant does not have");
  EXPECT_EQ(refusalOf(sim, "  - wait-pin: {pin: PA0, value: 1}\n"), "") << "port A is still there";
}

// Without UART0 the image stalls at boot: the scenario ends there, stopped, with the report.
class AbsentUart0 : public Runner {
 protected:
  AbsentUart0() : Runner(without({sim::GateClass::Uart, 0})) {}
};

TEST_F(AbsentUart0, WriteSerialIsRefused) {
  EXPECT_EQ(refusalOf(sim, "  - write-serial: abc\n"),
            "t.yaml:4: write-serial needs UART0, which this device variant does not have");
}

TEST_F(AbsentUart0, AStalledProcessorStopsTheScenario) {
  const Outcome outcome = run("  - delay: 10s\n");
  EXPECT_EQ(outcome.verdict, Verdict::Stopped);
  EXPECT_NE(outcome.message.find("stalled"), std::string::npos) << outcome.message;
  EXPECT_LT(outcome.cycle, kSecond);
}

// Counts edges on one pin and the cycles of bytes arriving on UART0.
class Recorder : public sim::BoardObserver {
 public:
  Recorder(char port, unsigned pin) : port_(port), pin_(pin) {}
  void onPinChange(const sim::PinEvent& event) override {
    if (event.port == port_ && event.pin == pin_) ++edges;
  }
  void onUartReceive(unsigned uart, std::uint8_t byte, Cycle cycle) override {
    if (uart != 0) return;
    received.push_back(static_cast<char>(byte));
    arrivals.push_back(cycle);
  }
  int edges = 0;
  std::string received;
  std::vector<Cycle> arrivals;

 private:
  char port_;
  unsigned pin_;
};

TEST_F(Runner, PressBouncesAsTheStepSaysAndTogglesOnce) {
  ASSERT_EQ(run(kStartup).verdict, Verdict::Passed);
  Recorder sw1('F', 4);
  sim.addObserver(sw1);
  ASSERT_EQ(run("  - press: {button: SW1, bounce: off}\n"
                "  - delay: 100ms\n"
                "  - expect-symbol: {name: TurnOffCone, value: 1}\n").verdict,
            Verdict::Passed);
  EXPECT_EQ(sw1.edges, 2) << "a clean press falls and rises once";
  sw1.edges = 0;
  ASSERT_EQ(run("  - press: {button: SW1, hold: 200ms, bounce: 5ms}\n"
                "  - delay: 100ms\n"
                "  - expect-symbol: {name: TurnOffCone, value: 0}\n").verdict,
            Verdict::Passed);
  EXPECT_GT(sw1.edges, 2) << "a bouncing contact toggles several times on each edge";
  EXPECT_EQ(sw1.edges % 2, 0) << "and settles released";
  sw1.edges = 0;
  sim.setBounce({.max = 0});
  ASSERT_EQ(run("  - press: {button: SW1}\n"
                "  - delay: 100ms\n"
                "  - expect-symbol: {name: TurnOffCone, value: 1}\n").verdict,
            Verdict::Passed);
  EXPECT_EQ(sw1.edges, 2) << "a press that names no bounce bounces as the run does";
  sim.removeObserver(sw1);
}

TEST_F(Runner, WriteSerialSendsOneByteAFrame) {
  Recorder rx('F', 0);
  sim.addObserver(rx);
  ASSERT_EQ(run(std::string(kStartup) + "  - write-serial: \"ab\\x1b\\r\"\n").verdict, Verdict::Passed);
  sim.removeObserver(rx);
  EXPECT_EQ(rx.received, "ab\x1b\r");
  const Cycle frame = sim.uart(0).frameCycles();
  ASSERT_GT(frame, 0u);
  ASSERT_EQ(rx.arrivals.size(), 4u);
  // Each arrival is due a frame after the one before; the run reaches it at a block boundary.
  constexpr Cycle kBlockSlack = 32;
  for (std::size_t i = 1; i < rx.arrivals.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(rx.arrivals[i] - rx.arrivals[i - 1]), static_cast<double>(frame), kBlockSlack) << i;
  }
}

// On a line another front end types on too, the scenario's bytes queue behind what it typed:
// one typist at a time, each stop bit a frame after the last, and the step ends with its own.
TEST_F(Runner, WriteSerialQueuesBehindWhatElseIsTypedOnTheLine) {
  ASSERT_EQ(run(kStartup).verdict, Verdict::Passed);
  sim::ReceiveLine line;
  sim.addObserver(line);
  line.deliverOn(sim.clock(), [this](std::uint8_t byte) { sim.sendToUart0(byte); });
  Recorder rx('F', 0);
  sim.addObserver(rx);
  const Scenario scenario = parseScenario(std::string(kHeader) + "  - write-serial: \"ab\"\n", "t.yaml");
  ScenarioRunner runner(sim, {}, &line);
  line.type("xyz", sim.now());
  const Outcome outcome = runner.run(&scenario);
  sim.removeObserver(rx);
  sim.removeObserver(line);
  ASSERT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
  EXPECT_EQ(rx.received, "xyzab");
  const Cycle frame = sim.uart(0).frameCycles();
  ASSERT_EQ(rx.arrivals.size(), 5u);
  constexpr Cycle kBlockSlack = 32;
  for (std::size_t i = 1; i < rx.arrivals.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(rx.arrivals[i] - rx.arrivals[i - 1]), static_cast<double>(frame), kBlockSlack) << i;
  }
  EXPECT_GE(outcome.cycle, rx.arrivals.back()) << "the step ended before its last byte was in";
}

TEST_F(Runner, BoardResetClearsTheScreenItWatches) {
  const Scenario before = parseScenario(std::string(kHeader) + kStartup, "t.yaml");
  const Scenario after = parseScenario(std::string(kHeader) +
                                           "  - expect-screen: {row: 0, text: \"\"}\n" + kStartup +
                                           "  - expect-screen: {row: 0, text: Pendravine}\n",
                                       "t.yaml");
  ScenarioRunner runner(sim, {});
  ASSERT_EQ(runner.run(&before).verdict, Verdict::Passed);
  sim.resetBoard();
  const Outcome outcome = runner.run(&after);
  EXPECT_EQ(outcome.verdict, Verdict::Passed) << outcome.message;
}

TEST(FormatDuration, UsesTheLargestExactUnit) {
  EXPECT_EQ(formatDuration(0), "0 s");
  EXPECT_EQ(formatDuration(2 * kSecond), "2 s");
  EXPECT_EQ(formatDuration(1500 * kMs), "1500 ms");
  EXPECT_EQ(formatDuration(4000), "250 us");
  EXPECT_EQ(formatDuration(12345), "12345 c");
}

}  // namespace
