// pendravine-sim with scenarios and run-wide checks, as a script calls it: the exit status
// and what stderr says, and that a refused file runs nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "command_run.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

struct Invocation {
  const char* name;
  const char* yaml;       // written to scenario.yaml and passed with --scenario; null: none
  const char* arguments;  // after the image
  int status;
  const char* stderrHas;
  bool runs;  // whether the firmware got to send anything
};

void PrintTo(const Invocation& c, std::ostream* os) { *os << c.name; }

class ScenarioCli : public ::testing::TestWithParam<Invocation> {};

TEST_P(ScenarioCli, ExitsWithTheStatusScriptsTestFor) {
  const Invocation& c = GetParam();
  const testsupport::ScratchDir dir;
  std::string arguments = std::string("'") + PENDRAVINE_FIRMWARE_ELF + "' " + c.arguments;
  if (c.yaml != nullptr) {
    std::ofstream(dir / "scenario.yaml") << c.yaml;
    arguments += " --scenario '" + (dir / "scenario.yaml").string() + "'";
  }
  const auto [status, out, err] = testsupport::runCommand(dir, PENDRAVINE_SIM_CLI, arguments);
  ASSERT_NE(status, -1) << "killed by a signal";
  EXPECT_EQ(status, c.status) << err;
  EXPECT_NE(err.find(c.stderrHas), std::string::npos) << err;
  if (c.runs) {
    EXPECT_EQ(out.rfind("\x1b[2J\x1b[HPendravine\r\n", 0), 0u) << "the raw bytes still go to stdout";
  } else {
    EXPECT_TRUE(out.empty()) << "something ran";
  }
}

#define HEADER "name: cli\nversion: 1\nsteps:\n"
#define STARTUP "  - wait-serial: {text: \"T1: 4000  T2: 4000\", timeout: 100ms}\n"

INSTANTIATE_TEST_SUITE_P(
    Cli, ScenarioCli,
    ::testing::Values(
        Invocation{"Passes", HEADER STARTUP "  - delay: 600ms\n  - expect-symbol: {name: cOne, value: 3999}\n", "", 0,
                   "'cli' passed, 3 steps", true},
        Invocation{"OneByteVariableReadAlone",
                   HEADER STARTUP "  - delay: 600ms\n  - expect-symbol: {name: ui8SwitchClockA, value: 0}\n", "", 0,
                   "'cli' passed, 3 steps", true},
        Invocation{"FunctionRefusedAsAVariable", HEADER STARTUP "  - expect-symbol: {name: main, value: 0}\n", "", 2,
                   "scenario.yaml:5: 'main' is a function; expect-symbol reads a variable", false},
        Invocation{"ExpectationFails", HEADER STARTUP "  - expect-symbol: {name: cOne, value: 1}\n", "", 1,
                   "scenario.yaml:5: step 2 expect-symbol failed at 0.0", true},
        Invocation{"FailureSaysWhatItSaw", HEADER STARTUP "  - expect-symbol: {name: cOne, value: 1}\n", "", 1,
                   "expected: cOne = 1\n  seen:     cOne = 4000", true},
        Invocation{"RefusedAtLoad", HEADER "  - delay: 1s\n  - blink: 1s\n", "", 2, "scenario.yaml:5: unknown step 'blink'",
                   false},
        Invocation{"UnclosedQuoteRefused", HEADER STARTUP "  - wait-serial: \"T1: 3999\n", "", 2,
                   "scenario.yaml:5: the string that begins here has no closing quote", false},
        Invocation{"SecondDocumentRefused", HEADER STARTUP "---\n" HEADER "  - delay: 1s\n", "", 2,
                   "scenario.yaml:5: a second YAML document", false},
        Invocation{"UnknownSymbolRefusedBeforeTheRun", HEADER STARTUP "  - expect-symbol: {name: cThree, value: 1}\n", "",
                   2, "scenario.yaml:5: the image has no symbol 'cThree'", false},
        Invocation{"MissingScenarioFile", nullptr, "--scenario /nonexistent/clock.yaml", 2, "/nonexistent/clock.yaml",
                   false},
        Invocation{"ScenarioFromAnEndlessDevice", nullptr, "--scenario /dev/zero", 2,
                   "/dev/zero: is a character device, not a scenario file", false},
        Invocation{"ScenarioIsADirectory", nullptr, "--scenario /", 2, "/: is a directory, not a scenario file", false},
        Invocation{"TimeoutTakesTheDefaultCode", HEADER STARTUP "  - wait-serial: never\n", "--timeout 1s", 42,
                   "timeout: 1 s of virtual time passed during step 2 (wait-serial", true},
        Invocation{"TimeoutTakesTheChosenCode", HEADER STARTUP "  - wait-serial: never\n",
                   "--timeout 1s --timeout-exit-code 7", 7, "timeout", true},
        Invocation{"ExpectTextAlone", nullptr, "--expect-text 'T1: 3999  T2: 3999' --timeout 2s", 0,
                   "UART0 sent \"T1: 3999  T2: 3999\" at 0.5", true},
        Invocation{"ExpectTextNeverSent", nullptr, "--expect-text 'T1: 1 ' --timeout 1s", 42,
                   "before UART0 sent \"T1: 1 \"", true},
        Invocation{"ExpectTextMissingAtUntil", nullptr, "--expect-text 'T1: 1 ' --until 1s", 1, "the run ended", true},
        Invocation{"FailText", nullptr, "--fail-text 'T2: 3999' --until 2s", 1, "fail text \"T2: 3999\" at 0.5", true},
        Invocation{"FailTextNeverSent", nullptr, "--fail-text ERROR --until 1s", 0, "", true},
        Invocation{"FailTextEndsAScenario", HEADER STARTUP "  - delay: 2s\n", "--fail-text 'T1: 3998'", 1,
                   "during step 2 (delay", true},
        Invocation{"BadTimeout", nullptr, "--timeout 5 --until 1s", 2, "bad duration '5'", false},
        Invocation{"EmptyExpectText", nullptr, "--expect-text '' --until 1s", 2, "--expect-text", false},
        Invocation{"ExitCodeOutOfRange", nullptr, "--timeout 1s --timeout-exit-code 256", 2, "--timeout-exit-code",
                   false}));

// Ctrl-C in the middle of a scenario: the checks never decided, so the run is no pass.
TEST(ScenarioCliInterrupt, AnInterruptedScenarioIsNoPass) {
  const testsupport::ScratchDir dir;
  std::ofstream(dir / "scenario.yaml") << HEADER STARTUP "  - wait-serial: never\n";
  const std::string command = std::string("timeout --preserve-status -s INT 1 '") + PENDRAVINE_SIM_CLI + "' '" +
                              PENDRAVINE_FIRMWARE_ELF + "' --scenario '" + (dir / "scenario.yaml").string() +
                              "' --output /dev/null 2>'" + (dir / "err").string() + "'";
  const int status = std::system(command.c_str());
  const std::string err = readFile(dir / "err");
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 130) << err;
  EXPECT_NE(err.find("interrupted before the checks decided"), std::string::npos) << err;
  EXPECT_NE(err.find("step 2"), std::string::npos) << "where the scenario was: " << err;
}

#undef HEADER
#undef STARTUP

}  // namespace
