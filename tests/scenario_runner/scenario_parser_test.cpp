// Loading scenario files: every step kind decoded with its source line, and every kind of
// mistake refused with the file, the line and the problem before anything could run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/duration.h"
#include "scratch_dir.h"
#include "sim/scenario.h"

namespace {

using namespace sim::scenario;
using sim::Button;
using sim::Cycle;

constexpr Cycle kMs = sim::kSystemClockHz / 1000;

constexpr const char* kEveryStep = R"(name: pause clock two
version: 1
steps:
  - wait-serial: "T1: 4000  T2: 4000"
  - delay: 1200ms
  - press: {button: SW2, hold: 150ms, bounce: 5ms}
  - wait-screen: {row: 1, contains: "T1: 3997", timeout: 1s}
  - expect-screen: {row: 1, text: "T1: 3997  T2: 3998"}
  - expect-symbol: {name: TurnOffCtwo, value: 1}
  - set-button: {button: SW1, pressed: true}
  - wait-pin: {pin: PF1, value: 0, timeout: 2s}
  - expect-pin: {pin: LED_GREEN, value: 0}
  - write-serial: "abc\r"
  - wait-serial: {text: "T2: 3990", timeout: 250us}
  - press: {button: SW1}
  - press:
      button: SW2
      bounce: off
  - expect-screen: {row: 0, contains: Pendravine}
  - expect-symbol: {name: cOne, value: -2147483648}
  - wait-pin: {pin: SW2, value: 1}
  - expect-symbol: {name: cTwo, value: 0x7fffffff}
  - expect-symbol: {name: cTwo, value: 0100}
)";

template <typename T>
const T& stepAs(const Scenario& scenario, std::size_t index) {
  return std::get<T>(scenario.steps.at(index).action);
}

TEST(ScenarioParser, DecodesEveryStepWithItsLine) {
  const Scenario s = parseScenario(kEveryStep, "every.yaml");
  EXPECT_EQ(s.name, "pause clock two");
  ASSERT_EQ(s.steps.size(), 18u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(s.steps[i].line, static_cast<int>(i) + 4) << "step " << i;
  EXPECT_EQ(s.steps[13].line, 19);
  EXPECT_EQ(s.steps[15].line, 21);

  EXPECT_EQ(stepAs<WaitSerial>(s, 0).text, "T1: 4000  T2: 4000");
  EXPECT_FALSE(stepAs<WaitSerial>(s, 0).timeout.has_value());
  EXPECT_EQ(stepAs<Delay>(s, 1).duration, 1200 * kMs);
  const Press& press = stepAs<Press>(s, 2);
  EXPECT_EQ(press.button, Button::SW2);
  EXPECT_EQ(press.hold, 150 * kMs);
  EXPECT_EQ(press.bounce, 5 * kMs);
  const WaitScreen& waitScreen = stepAs<WaitScreen>(s, 3);
  EXPECT_EQ(waitScreen.row, 1);
  EXPECT_EQ(waitScreen.contains, "T1: 3997");
  EXPECT_EQ(waitScreen.timeout, sim::kSystemClockHz);
  const ExpectScreen& exact = stepAs<ExpectScreen>(s, 4);
  EXPECT_EQ(exact.text, "T1: 3997  T2: 3998");
  EXPECT_TRUE(exact.wholeRow);
  EXPECT_EQ(stepAs<ExpectSymbol>(s, 5).name, "TurnOffCtwo");
  EXPECT_EQ(stepAs<ExpectSymbol>(s, 5).value, 1);
  EXPECT_EQ(stepAs<SetButton>(s, 6).button, Button::SW1);
  EXPECT_TRUE(stepAs<SetButton>(s, 6).pressed);
  const WaitPin& waitPin = stepAs<WaitPin>(s, 7);
  EXPECT_EQ(waitPin.pin.port, 'F');
  EXPECT_EQ(waitPin.pin.pin, 1u);
  EXPECT_FALSE(waitPin.high);
  EXPECT_EQ(waitPin.timeout, 2 * sim::kSystemClockHz);
  const ExpectPin& green = stepAs<ExpectPin>(s, 8);
  EXPECT_EQ(green.pin.port, 'F');
  EXPECT_EQ(green.pin.pin, 3u);
  EXPECT_EQ(green.pin.text, "LED_GREEN");
  EXPECT_EQ(stepAs<WriteSerial>(s, 9).bytes, std::string("abc\r"));
  EXPECT_EQ(stepAs<WaitSerial>(s, 10).timeout, Cycle{4000});

  EXPECT_EQ(stepAs<Press>(s, 11).hold, sim::kTapHold);
  EXPECT_FALSE(stepAs<Press>(s, 11).bounce.has_value()) << "no bounce given must mean the run's setting";
  EXPECT_EQ(stepAs<Press>(s, 12).bounce, Cycle{0});
  EXPECT_FALSE(stepAs<ExpectScreen>(s, 13).wholeRow);
  EXPECT_EQ(stepAs<ExpectSymbol>(s, 14).value, INT32_MIN);
  EXPECT_EQ(stepAs<WaitPin>(s, 15).pin.pin, 0u);
  EXPECT_TRUE(stepAs<WaitPin>(s, 15).high);
  EXPECT_EQ(stepAs<ExpectSymbol>(s, 16).value, INT32_MAX);
  EXPECT_EQ(stepAs<ExpectSymbol>(s, 17).value, 100) << "a leading zero is no octal prefix";
}

TEST(ScenarioParser, StepKeysAreTheFilesOwn) {
  const Scenario s = parseScenario(kEveryStep, "every.yaml");
  const char* keys[] = {"wait-serial", "delay",     "press",      "wait-screen", "expect-screen",
                        "expect-symbol", "set-button", "wait-pin", "expect-pin",  "write-serial"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(stepKey(s.steps[i].action), keys[i]);
}

struct Refusal {
  const char* name;
  const char* yaml;
  int line;
  const char* problem;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class ScenarioRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ScenarioRefusal, NamesFileLineAndProblem) {
  const Refusal& c = GetParam();
  try {
    parseScenario(c.yaml, "clock.yaml");
    FAIL() << "loaded";
  } catch (const ScenarioError& error) {
    const std::string message = error.what();
    const std::string where = "clock.yaml:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(message.rfind(where, 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
}

#define STEPS "name: x\nversion: 1\nsteps:\n"

INSTANTIATE_TEST_SUITE_P(
    Refused, ScenarioRefusal,
    ::testing::Values(
        Refusal{"UnknownStep", STEPS "  - delay: 1s\n  - blink: 1s\n", 5, "unknown step 'blink'"},
        Refusal{"UnknownKeyInStep", STEPS "  - press: {button: SW1,\n      hld: 100ms}\n", 5, "unknown key 'hld' in press"},
        Refusal{"UnknownTopLevelKey", "name: x\nversion: 1\nseed: 3\nsteps: []\n", 3, "unknown key 'seed'"},
        Refusal{"UnknownPort", STEPS "  - wait-pin: {pin: PG1, value: 1}\n", 4, "unknown pin 'PG1'"},
        Refusal{"PinBeyondSeven", STEPS "  - expect-pin: {pin: PF8, value: 1}\n", 4, "unknown pin 'PF8'"},
        Refusal{"PortTheBoardDoesNotModel", STEPS "  - expect-pin: {pin: PB1, value: 1}\n", 4, "unknown pin 'PB1'"},
        Refusal{"UnknownButton", STEPS "  - set-button: {button: SW3, pressed: true}\n", 4, "unknown button 'SW3'"},
        Refusal{"LedIsNoButton", STEPS "  - press: {button: LED_RED}\n", 4, "unknown button 'LED_RED'"},
        Refusal{"DurationWithoutUnit", STEPS "  - delay: 100\n", 4, "bad duration '100'"},
        Refusal{"DurationWithSpace", STEPS "  - delay: 12 ms\n", 4, "bad duration '12 ms'"},
        Refusal{"NegativeDuration", STEPS "  - delay: -1s\n", 4, "bad duration '-1s'"},
        Refusal{"DurationBeyondTheClock", STEPS "  - delay: 1200000000000s\n", 4, "duration too large"},
        Refusal{"ZeroHold", STEPS "  - press: {button: SW1, hold: 0ms}\n", 4, "hold must be longer than 0"},
        Refusal{"BadBounce", STEPS "  - press: {button: SW1, bounce: lots}\n", 4, "bad duration 'lots'"},
        Refusal{"BounceOfTwoSeconds", STEPS "  - press: {button: SW1, bounce: 2s}\n", 4,
                "bounce: '2s' is longer than a contact bounces (at most 1s)"},
        Refusal{"WrongVersion", "name: x\nversion: 2\nsteps: []\n", 2, "unsupported version '2'"},
        Refusal{"VersionNotANumber", "name: x\nversion: one\nsteps: []\n", 2, "unsupported version 'one'"},
        Refusal{"MissingVersion", "name: x\nsteps: []\n", 1, "version missing"},
        Refusal{"MissingSteps", "name: x\nversion: 1\n", 1, "needs steps"},
        Refusal{"MissingField", STEPS "  - delay: 1s\n  - wait-screen: {row: 1,\n      timeout: 1s}\n", 5,
                "wait-screen needs contains"},
        Refusal{"MissingButton", STEPS "  - press: {hold: 1s}\n", 4, "press needs button"},
        Refusal{"TextAndContains", STEPS "  - expect-screen: {row: 1, text: a, contains: b}\n", 4, "either text or contains"},
        Refusal{"NeitherTextNorContains", STEPS "  - expect-screen: {row: 1}\n", 4, "either text or contains"},
        Refusal{"RowBelowTheScreen", STEPS "  - expect-screen: {row: 24, text: a}\n", 4, "row must be 0 to 23"},
        Refusal{"PinLevelTwo", STEPS "  - expect-pin: {pin: PF1, value: 2}\n", 4, "value must be 0 or 1"},
        Refusal{"SymbolValueBeyondAWord", STEPS "  - expect-symbol: {name: cOne, value: 4294967295}\n", 4,
                "signed 32-bit"},
        Refusal{"SymbolValueBeyondAnUnsignedWord",
                STEPS "  - expect-symbol: {name: cOne, value: 4294967296, signed: false}\n", 4, "unsigned 32-bit word"},
        Refusal{"NegativeSymbolValueReadUnsigned", STEPS "  - expect-symbol: {name: cOne, value: -1, signed: false}\n",
                4, "value must fit an unsigned 32-bit word (0 to 4294967295)"},
        Refusal{"UnsignedValueReadSigned", STEPS "  - expect-symbol: {name: cOne, value: 4294967295}\n", 4,
                "signed: false reads the variable unsigned"},
        Refusal{"SignedNotABoolean", STEPS "  - expect-symbol: {name: cOne, value: 1, signed: no way}\n", 4,
                "signed must be true or false"},
        Refusal{"SymbolValueNotANumber", STEPS "  - expect-symbol: {name: cOne, value: 1e3}\n", 4, "must be an integer"},
        Refusal{"KeyGivenTwice", STEPS "  - expect-screen: {row: 1,\n      row: 2, text: a}\n", 5, "'row' given twice"},
        Refusal{"StepWithoutValue", STEPS "  - delay:\n", 4, "delay has no value"},
        Refusal{"FieldWithoutValue", STEPS "  - press:\n      button:\n      hold: 1s\n", 5, "button has no value"},
        Refusal{"PressedNotABoolean", STEPS "  - set-button: {button: SW1, pressed: maybe}\n", 4, "true or false"},
        Refusal{"EmptyWait", STEPS "  - wait-serial: \"\"\n", 4, "must not be empty"},
        Refusal{"PressAsScalar", STEPS "  - press: SW1\n", 4, "press takes a map"},
        Refusal{"TwoKeysInAStep", STEPS "  - delay: 1s\n    press: {button: SW1}\n", 4, "a step is one key"},
        Refusal{"StepsNotAList", "name: x\nversion: 1\nsteps: {delay: 1s}\n", 3, "steps must be a list"},
        Refusal{"YamlSyntax", STEPS "  - press: {button: SW1\n  - delay: 1s\n", 5, ""},
        Refusal{"EmptyFile", "", 1, "a scenario is a map"},
        Refusal{"RootIsAList", "- delay: 1s\n", 1, "a scenario is a map"},
        Refusal{"UnclosedQuoteAtTheEnd", STEPS "  - delay: 1s\n  - wait-serial: \"T1: 4000\n", 5, "no closing quote"},
        Refusal{"UnclosedSingleQuote", STEPS "  - wait-serial: 'T1\n  - delay: 1s\n", 4, "no closing quote"},
        Refusal{"UnclosedQuoteAfterATag", STEPS "  - wait-serial: !!str \"T1\n", 4, "no closing quote"},
        Refusal{"SecondDocument", STEPS "  - delay: 1s\n---\nname: y\n", 5, "a second YAML document"},
        Refusal{"EmptySteps", "name: x\nversion: 1\nsteps: []\n", 3, "steps is empty"},
        Refusal{"VersionAsAString", "name: x\nversion: '1'\nsteps:\n  - delay: 1s\n", 2,
                "version is the string '1'; write version: 1 without quotes"},
        Refusal{"NumberAsAString", STEPS "  - expect-screen: {row: \"1\", text: a}\n", 4, "row is the string '1'"},
        Refusal{"BooleanAsAString", STEPS "  - set-button: {button: SW1, pressed: 'true'}\n", 4,
                "pressed is the string 'true'"},
        Refusal{"AliasInsideItself", "name: x\nversion: 1\nsteps: &s [*s]\n", 3, "an alias inside the node it names"}));

#undef STEPS

// What YAML allows beside plain steps: an alias repeating a step, quotes inside quoted strings,
// explicit tags, the markers of the one document's start and end.
TEST(ScenarioParser, ReadsAliasesQuotesTagsAndDocumentMarkers) {
  const Scenario s = parseScenario("---\nversion: !!int 1\nsteps:\n"
                                   "  - &sw1 {press: {button: SW1}}\n"
                                   "  - wait-serial: \"say \\\"hi\\\"\"\n"
                                   "  - wait-serial: 'it''s'\n"
                                   "  - *sw1\n"
                                   "  - set-button: {button: SW2, pressed: !!bool true}\n"
                                   "...\n",
                                   "yaml.yaml");
  ASSERT_EQ(s.steps.size(), 5u);
  EXPECT_EQ(stepAs<Press>(s, 0).button, Button::SW1);
  EXPECT_EQ(stepAs<WaitSerial>(s, 1).text, "say \"hi\"");
  EXPECT_EQ(stepAs<WaitSerial>(s, 2).text, "it's");
  EXPECT_EQ(stepAs<Press>(s, 3).button, Button::SW1);
  EXPECT_TRUE(stepAs<SetButton>(s, 4).pressed);
}

TEST(ScenarioParser, LoadNamesTheFileItCannotRead) {
  try {
    loadScenario("/nonexistent/clock.yaml");
    FAIL() << "loaded";
  } catch (const ScenarioError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/clock.yaml"), std::string::npos) << error.what();
  }
}

TEST(ScenarioParser, LoadReadsTheFileAndReportsItsPath) {
  const testsupport::ScratchDir dir;
  const std::filesystem::path path = dir / "clock.yaml";
  std::ofstream(path) << "version: 1\nsteps:\n  - delay: 2s\n  - delay: 1 s\n";
  try {
    loadScenario(path);
    ADD_FAILURE() << "loaded";
  } catch (const ScenarioError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(path.string() + ":4: ", 0), 0u) << error.what();
  }
}

// What cannot be a scenario file is refused before a byte of it is read; what can, up to
// the limit, is read whole.
struct FileCase {
  const char* name;
  std::filesystem::path (*make)(const testsupport::ScratchDir& dir);
  const char* problem;  // after "PATH: "; null: it loads
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// A scenario of exactly `bytes`: short steps, a comment to fill, and a last step of 7 s that
// only a loader reading to the very end sees.
std::filesystem::path scenarioOf(const testsupport::ScratchDir& dir, std::size_t bytes) {
  constexpr std::string_view kStep = "  - delay: 1us\n";
  constexpr std::string_view kLast = "  - delay: 7s\n";
  std::string text = "version: 1\nsteps:\n";
  while (text.size() + kStep.size() + kLast.size() + 2 <= bytes) text += kStep;
  text += "#" + std::string(bytes - text.size() - kLast.size() - 2, 'x') + "\n";
  text += kLast;
  const std::filesystem::path path = dir / "big.yaml";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class ScenarioFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ScenarioFile, IsReadOnlyWhenItIsARegularFileWithinTheLimit) {
  const FileCase& c = GetParam();
  const testsupport::ScratchDir dir;
  const std::filesystem::path path = c.make(dir);
  try {
    const Scenario scenario = loadScenario(path);
    EXPECT_EQ(c.problem, nullptr) << "loaded";
    ASSERT_FALSE(scenario.steps.empty());
    EXPECT_EQ(std::get<Delay>(scenario.steps.back().action).duration, 7 * sim::kSystemClockHz) << "read to the end";
  } catch (const ScenarioError& error) {
    ASSERT_NE(c.problem, nullptr) << error.what();
    EXPECT_EQ(std::string(error.what()), path.string() + ": " + c.problem);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScenarioFile,
    ::testing::Values(
        FileCase{"Directory", [](const testsupport::ScratchDir& dir) { return dir.path(); },
                 "is a directory, not a scenario file"},
        FileCase{"EndlessDevice", [](const testsupport::ScratchDir&) { return std::filesystem::path("/dev/zero"); },
                 "is a character device, not a scenario file"},
        FileCase{"FifoWithoutWriter",
                 [](const testsupport::ScratchDir& dir) {
                   const std::filesystem::path path = dir / "fifo.yaml";
                   EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                   return path;
                 },
                 "is a pipe, not a scenario file"},
        FileCase{"OneByteBeyondTheLimit",
                 [](const testsupport::ScratchDir& dir) { return scenarioOf(dir, kMaxScenarioBytes + 1); },
                 "1048577 bytes, more than the 1048576 (1 MiB) a scenario file may hold"},
        FileCase{"AtTheLimit", [](const testsupport::ScratchDir& dir) { return scenarioOf(dir, kMaxScenarioBytes); },
                 nullptr}));

struct DurationCase {
  const char* text;
  Cycle cycles;
};

void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.text; }

// Scenario files write durations as the command line does; exact counts are what the steps'
// timing stands on.
class DurationText : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationText, IsCountedInCycles) { EXPECT_EQ(common::parseDuration(GetParam().text), GetParam().cycles); }

INSTANTIATE_TEST_SUITE_P(
    Units, DurationText,
    ::testing::Values(DurationCase{"10s", 160'000'000}, DurationCase{"500ms", 8'000'000}, DurationCase{"250us", 4000},
                      DurationCase{"16000000c", 16'000'000}, DurationCase{"1.5s", 24'000'000},
                      DurationCase{"1500.25s", 24'004'000'000}, DurationCase{"1.25ms", 20'000},
                      DurationCase{"0.03125us", 1}, DurationCase{"0.01us", 0}, DurationCase{"0s", 0},
                      DurationCase{"007ms", 112'000}, DurationCase{"9223372036854775807c", INT64_MAX}));

// Help texts print their defaults this way, so what they show is what the option takes.
TEST(DurationText, IsWrittenInTheLargestUnitItFillsAndReadsBackTheSame) {
  for (const DurationCase& c : {DurationCase{"10s", 160'000'000}, DurationCase{"150ms", 2'400'000},
                                DurationCase{"1500ms", 24'000'000}, DurationCase{"250us", 4000},
                                DurationCase{"1250us", 20'000}, DurationCase{"1389c", 1389}, DurationCase{"1c", 1},
                                DurationCase{"0s", 0}, DurationCase{"9223372036854775807c", INT64_MAX}}) {
    EXPECT_EQ(common::formatDuration(c.cycles), c.text);
    EXPECT_EQ(common::parseDuration(common::formatDuration(c.cycles)), c.cycles) << c.text;
  }
}

}  // namespace
