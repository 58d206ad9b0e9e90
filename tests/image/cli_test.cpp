// The simulator's command line: bad images are refused with a clear message and status 2,
// and a headless run writes exactly the clock's bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "command_run.h"
#include "image_support.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using image::ClockReference;
using testsupport::CommandResult;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::ScratchDir;
using testsupport::stateHashLine;

constexpr int kBadInputStatus = 2;

CommandResult runSimulator(const ScratchDir& dir, const std::string& arguments) {
  return runCommand(dir, PENDRAVINE_SIM_CLI, arguments);
}

struct BadImage {
  const char* name;
  std::function<fs::path(const fs::path& dir)> make;
};

void PrintTo(const BadImage& c, std::ostream* os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<BadImage> {};

TEST_P(BadInput, IsRefusedWithAMessageAndStatusTwo) {
  const ScratchDir dir;
  const fs::path elf = GetParam().make(dir.path());
  const CommandResult result = runSimulator(dir, "--until 1s '" + elf.string() + "'");
  EXPECT_EQ(result.status, kBadInputStatus);
  EXPECT_NE(result.err.find(elf.filename().string()), std::string::npos)
      << "stderr does not name the file: " << result.err;
  EXPECT_TRUE(result.out.empty()) << "something ran";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadInput,
    ::testing::Values(
        BadImage{"MissingFile", [](const fs::path& dir) { return dir / "no-such-image.elf"; }},
        BadImage{"NotAnElf",
                 [](const fs::path& dir) {
                   const fs::path path = dir / "notes.elf";
                   std::ofstream(path) << "this is a text file, not an image\n";
                   return path;
                 }},
        BadImage{"HostElf", [](const fs::path&) { return fs::path("/bin/true"); }},
        // A Cortex-M ELF, but linked at the device ROM's address: nothing at the vector table.
        BadImage{"NotAFlashImage", [](const fs::path&) { return fs::path(PENDRAVINE_ROM_ELF); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The ticks whose bytes have all left by `end`; none may still be under way then.
std::string expectedUntil(sim::Cycle end, unsigned pauseOneFromTick = ~0u) {
  const image::BootedImage image;
  ClockReference reference;
  std::string text = ClockReference::startupText();
  constexpr sim::Cycle kTickLineTime = 70 * 1390;
  for (unsigned n = 0; image.halfSecondTick(n) < end; ++n) {
    EXPECT_LT(image.halfSecondTick(n) + kTickLineTime, end) << "tick " << n << " straddles the end";
    if (n == pauseOneFromTick) reference.togglePauseOne();
    text += reference.tick();
  }
  return text;
}

// UART0's bytes go to the file that --output names, raw.
std::string runHeadless(const std::string& options) {
  const ScratchDir dir;
  const fs::path output = dir / "uart0.bin";
  const CommandResult result = runSimulator(dir, options + " --output '" + output.string() + "' '" +
                                            PENDRAVINE_FIRMWARE_ELF + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  return readFile(output);
}

TEST(Cli, HeadlessRunWritesTheClocksBytes) {
  EXPECT_EQ(runHeadless("--until 2s"), expectedUntil(2 * image::kOneSecond));
}

// Pressed at 1.2 s, after the tick of 1 s: the tick of 1.5 s shows T1 standing.
TEST(Cli, PressPausesClockOneFromTheNextTick) {
  const image::BootedImage timing;
  constexpr sim::Cycle kPress = image::kOneSecond * 12 / 10;
  constexpr sim::Cycle kConfirmation = image::kHalfSecond / 10;  // four polls and their spacing
  ASSERT_LT(timing.halfSecondTick(1), kPress);
  ASSERT_GT(timing.halfSecondTick(2), kPress + kConfirmation);
  const std::string expected = expectedUntil(2 * image::kOneSecond, 2);
  EXPECT_NE(expected, expectedUntil(2 * image::kOneSecond));
  // However the contact bounces, within what the debouncer takes, the press counts once.
  for (const char* bounce : {"", " --bounce off", " --bounce 10ms --seed 9", " --bounce 15ms --seed 12345"}) {
    SCOPED_TRACE(bounce);
    EXPECT_EQ(runHeadless(std::string("--until 2s --press SW1@1.2s") + bounce), expected);
  }
}

// Unpaced, the engine stops for the handlers and for slices of the front ends that last about
// 10 ms of wall time, not for every 10 ms of virtual time; the bytes are the same however
// the run is cut.
TEST(Cli, UnpacedRunStopsTheEngineForHandlersAndAFewSlices) {
  const ScratchDir dir;
  const fs::path output = dir / "uart0.bin";
  const CommandResult result =
      runSimulator(dir, "--until 60s --stats --output '" + output.string() + "' '" + PENDRAVINE_FIRMWARE_ELF + "'");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readFile(output), expectedUntil(60 * image::kOneSecond));
  const std::size_t at = result.err.find("engine runs");
  ASSERT_NE(at, std::string::npos) << result.err;
  const unsigned long runs = std::stoul(result.err.substr(at + std::string("engine runs").size()));
  // The handlers' entries (Timer0 each second, Timer1 each half, often chained) are at most
  // 180; cut every 10 ms of virtual time, the run would stop the engine 6000 times.
  EXPECT_LT(runs, 600UL) << result.err;
}

// Every register the clock touches, pressed or not, is one the models implement.
TEST(Cli, StrictRunOfTheClockReachesOnlyModelledRegisters) {
  EXPECT_EQ(runHeadless("--until 2s --strict --press SW1@1.2s"), expectedUntil(2 * image::kOneSecond, 2));
}

// --screen prints the terminal's final screen instead of the bytes, which still go raw to a
// named --output. At 1.6 s the image has sent three ticks.
TEST(Cli, ScreenPrintsWhatTheTerminalShowsAtTheEnd) {
  constexpr sim::Cycle kEnd = image::kOneSecond * 16 / 10;
  const image::BootedImage timing;
  ClockReference reference;
  unsigned ticks = 0;
  for (; timing.halfSecondTick(ticks) < kEnd; ++ticks) reference.tick();
  EXPECT_EQ(ticks, 3u);
  const std::string expectedScreen = "Pendravine\nT1: " + std::to_string(reference.one()) +
                                     "  T2: " + std::to_string(reference.two()) + "\n";
  EXPECT_EQ(expectedScreen, "Pendravine\nT1: 3997  T2: 3997\n");

  const ScratchDir dir;
  const CommandResult alone =
      runSimulator(dir, std::string("--until 1.6s --screen '") + PENDRAVINE_FIRMWARE_ELF + "'");
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out, expectedScreen);

  const fs::path output = dir / "uart0.bin";
  const CommandResult withOutput = runSimulator(dir, "--until 1.6s --screen --output '" +
                                                output.string() + "' '" +
                                                PENDRAVINE_FIRMWARE_ELF + "'");
  EXPECT_EQ(withOutput.status, 0) << withOutput.err;
  EXPECT_EQ(withOutput.out, expectedScreen);
  EXPECT_EQ(readFile(output), expectedUntil(kEnd));
}

struct RefusedRun {
  const char* name;
  std::string arguments;  // before the image
  const char* message;    // what stderr must say
};

void PrintTo(const RefusedRun& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefusedRun> {};

// Nothing runs: no byte is written, and the status and message say why.
TEST_P(Refused, BeforeTheRunWithStatusTwoAndTheReason) {
  const RefusedRun& c = GetParam();
  const ScratchDir dir;
  const CommandResult result = runSimulator(dir, c.arguments + " '" + PENDRAVINE_FIRMWARE_ELF + "'");
  EXPECT_EQ(result.status, kBadInputStatus) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("internal error"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << "something ran";
}

const std::string kGoogol400 = "1" + std::string(400, '0') + "s";

INSTANTIATE_TEST_SUITE_P(
    Cli, Refused,
    ::testing::Values(
        RefusedRun{"UntilOfAMillionMillionYears", "--until 1152921504606846976s", "duration too large"},
        RefusedRun{"UntilBeyondTheCounter", "--until 1200000000000s", "at most 576460752303s"},
        RefusedRun{"CyclesBeyondSixtyFourBits", "--until 18446744073709551616c", "duration too large"},
        RefusedRun{"JustOverTheLimit", "--until 9223372036854775808c", "duration too large"},
        RefusedRun{"FourHundredZeros", "--until " + kGoogol400, "duration too large"},
        RefusedRun{"PressTooLate", "--until 1s --press SW1@1200000000000s", "duration too large"},
        RefusedRun{"HoldTooLong", "--until 1s --press SW1@1ms+1200000000000s", "duration too large"},
        RefusedRun{"NoUnit", "--until 10", "bad duration '10'"},
        RefusedRun{"HistoryWithoutGdb", "--until 1s --history 10s", "--history needs --gdb"},
        RefusedRun{"HistoryNotADuration", "--until 1s --gdb 0 --history long", "--history: bad duration 'long'"},
        RefusedRun{"ReplayWithPresses", "--replay any.log --press SW1@1s", "--press is not taken with it"},
        RefusedRun{"RecordFromALoadedState", "--record any.log --load-state any.state", "not with --load-state"},
        RefusedRun{"Exponent", "--until 1e3s", "bad duration"},
        RefusedRun{"Negative", "--until -1s", "bad duration"},
        RefusedRun{"BareFraction", "--until .5s", "bad duration"},
        RefusedRun{"TrailingPoint", "--until 5.s", "bad duration"},
        RefusedRun{"UnknownUnit", "--until 5min", "bad duration"},
        RefusedRun{"ControlCharactersEscaped", "--until $(printf '1\\033[2J')s", "bad duration '1\\x1b[2J"},
        RefusedRun{"PressOnAnAbsentPort", "--until 1s --absent GPIOF --press SW1@10ms",
                   "SW1 is on GPIOF, which --absent removes"},
        RefusedRun{"PressAfterTheEnd", "--until 1s --press SW2@2s", "comes after the run ends"},
        RefusedRun{"UnknownButton", "--until 1s --press SW3@1s", "bad --press 'SW3@1s'"},
        RefusedRun{"PressWithoutTime", "--until 1s --press SW1@", "bad --press"},
        RefusedRun{"PressWithEmptyHold", "--until 1s --press SW1@1s+", "bad duration"},
        RefusedRun{"UnknownPeripheral", "--until 1s --absent GPIOQ", "unknown peripheral 'GPIOQ'"},
        RefusedRun{"BounceNotADuration", "--until 1s --bounce fast", "bad duration 'fast'"},
        RefusedRun{"BounceOfTwoSeconds", "--until 1s --bounce 2s", "longer than a contact bounces"},
        RefusedRun{"SeedNotANumber", "--until 1s --seed x", "--seed"},
        // Taken silently before as some other seed: the run would not be the one asked for.
        RefusedRun{"SeedNegative", "--until 1s --seed -1", "bad seed '-1'"},
        RefusedRun{"SeedEmpty", "--until 1s --seed ''", "bad seed ''"},
        RefusedRun{"SeedBeyondSixtyFourBits", "--until 1s --seed 18446744073709551616", "bad seed '18446744073709551616'"},
        RefusedRun{"TimeoutExitCodeEmpty", "--until 1s --timeout 1ms --timeout-exit-code ''",
                   "--timeout-exit-code: an empty value"},
        RefusedRun{"GdbPortEmpty", "--until 1s --gdb ''", "--gdb: an empty value"},
        RefusedRun{"WebPortEmpty", "--until 1s --web ''", "--web: an empty value"},
        // A refused duration names the option it was given to.
        RefusedRun{"TimeoutNotADuration", "--until 1s --timeout 5", "--timeout: bad duration '5'"},
        RefusedRun{"UntilNamedInItsRefusal", "--until 5min", "--until: bad duration '5min'"},
        RefusedRun{"PressNamedInItsRefusal", "--until 1s --press SW1@1s+x", "--press 'SW1@1s+x': bad duration 'x'"},
        RefusedRun{"OutputInAMissingDirectory", "--until 1s --output /nonexistent-dir/uart0.bin",
                   "--output: cannot write '/nonexistent-dir/uart0.bin': No such file or directory"},
        RefusedRun{"VcdInAMissingDirectory", "--until 1s --vcd /nonexistent-dir/board.vcd",
                   "--vcd: cannot write '/nonexistent-dir/board.vcd': No such file or directory"},
        RefusedRun{"ScenarioThatIsNotThere", "--until 1s --scenario /nonexistent-dir/steps.yaml",
                   "/nonexistent-dir/steps.yaml: cannot read the scenario file: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A paced run keeps to one schedule on the wall clock: its steps end at odd moments, and a
// schedule restarted at each would let virtual time run ahead by the time the last wait woke
// late, a few per cent over a scenario. Only running fast is a fault here; a loaded machine may
// run slow.
TEST(Cli, PacedScenarioTakesNoLessWallTimeThanVirtualTime) {
  const ScratchDir dir;
  const auto start = std::chrono::steady_clock::now();
  const CommandResult result = runSimulator(dir, std::string("--realtime --output /dev/null --scenario '") +
                                                     PENDRAVINE_SCENARIOS + "/led_periods.yaml' '" +
                                                     PENDRAVINE_FIRMWARE_ELF + "'");
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string at = " steps at ";
  const std::size_t where = result.err.find(at);
  ASSERT_NE(where, std::string::npos) << result.err;
  const double virtualSeconds = std::stod(result.err.substr(where + at.size()));
  EXPECT_GE(wall.count(), virtualSeconds - 0.005) << "virtual time ran ahead of the wall clock";
}

struct LostOutput {
  const char* name;
  std::string arguments;  // before the image
  const char* stdoutTo;   // where the shell sends stdout
  const char* message;    // what stderr must say
  bool streams;           // written as the run goes, so the loss is seen long before the end
};

void PrintTo(const LostOutput& c, std::ostream* os) { *os << c.name; }

class Lost : public ::testing::TestWithParam<LostOutput> {};

// A file that cannot take what the run writes ends the run with status 4, naming the file and
// the system's reason; what is written as the run goes stops the run at the first failed write,
// long before the hour asked for.
TEST_P(Lost, OutputEndsTheRunWithStatusFourAndTheReason) {
  const LostOutput& c = GetParam();
  const ScratchDir dir;
  const fs::path err = dir / "stderr.txt";
  const std::string command = std::string("'") + PENDRAVINE_SIM_CLI + "' --stats --until " + (c.streams ? "3600s " : "2s ") + c.arguments +
                              " '" + PENDRAVINE_FIRMWARE_ELF + "' >" + c.stdoutTo + " 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  const std::string stderrText = readFile(err);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4) << stderrText;
  EXPECT_NE(stderrText.find(c.message), std::string::npos) << stderrText;
  const std::string at = "virtual time";
  const std::size_t where = stderrText.find(at);
  ASSERT_NE(where, std::string::npos) << stderrText;
  if (c.streams) {
    EXPECT_LT(std::stod(stderrText.substr(where + at.size())), 60.0) << "the run went on after the loss";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Lost,
    ::testing::Values(
        LostOutput{"OutputFile", "--output /dev/full", "/dev/null", "--output '/dev/full': No space left on device", true},
        LostOutput{"Waveform", "--vcd /dev/full --output /dev/null", "/dev/null",
                   "--vcd '/dev/full': No space left on device", true},
        LostOutput{"RawBytesOnStdout", "", "/dev/full", "stdout: No space left on device", true},
        // The screen is written once, at the end.
        LostOutput{"ScreenOnStdout", "--screen --output /dev/null", "/dev/full", "stdout: No space left on device",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// An image given as a pipe (process substitution, `cat x.elf |`) is read like a file.
TEST(Cli, ImageFromAPipeRunsAsFromAFile) {
  const ScratchDir dir;
  const fs::path output = dir / "uart0.bin";
  const std::string command = std::string("cat '") + PENDRAVINE_FIRMWARE_ELF + "' | '" + PENDRAVINE_SIM_CLI +
                              "' --until 2s --output '" + output.string() + "' /dev/stdin";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readFile(output), expectedUntil(2 * image::kOneSecond));
}

// A damaged image's symbol names reach the terminal escaped: no escape sequence, no BEL.
TEST(Cli, SymbolNamesFromTheImageArePrintedEscaped) {
  std::string elf = readFile(PENDRAVINE_FIRMWARE_ELF);
  const std::string name = std::string("Timer1IntHandler") + '\0';
  const std::string damaged = std::string("\x1b[2J\x07") + "r1IntHandle" + '\0';
  ASSERT_EQ(name.size(), damaged.size());
  std::size_t replaced = 0;
  for (auto at = elf.find(name); at != std::string::npos; at = elf.find(name, at + 1), ++replaced) {
    elf.replace(at, name.size(), damaged);
  }
  ASSERT_GT(replaced, 0u);
  const ScratchDir dir;
  const fs::path path = dir / "damaged.elf";
  std::ofstream(path, std::ios::binary) << elf;

  const CommandResult result = runSimulator(dir, "--until 1s --stats --output /dev/null '" + path.string() + "'");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\\x1b[2J\\x07r1IntHandle"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(result.err.find('\x07'), std::string::npos);
}

struct StallCase {
  const char* name;
  const char* arguments;
  int status;
  std::vector<std::string> report;  // parts of the stall report; none for a run that is no stall
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class Stall : public ::testing::TestWithParam<StallCase> {};

// Without UART0 the ROM waits at boot for a ready bit that never comes: the run stops at once
// with the wait's place and register. Waits that a frame end or a press can end run on.
TEST_P(Stall, IsReportedOnlyWhenNothingCanEndTheWait) {
  const StallCase& c = GetParam();
  const ScratchDir dir;
  const CommandResult result = runSimulator(dir, std::string(c.arguments) + " --output /dev/null '" +
                                            PENDRAVINE_FIRMWARE_ELF + "'");
  EXPECT_EQ(result.status, c.status) << result.err;
  for (const std::string& part : c.report) EXPECT_NE(result.err.find(part), std::string::npos) << part << " in " << result.err;
  if (c.report.empty()) {
    EXPECT_EQ(result.err.find("stalled"), std::string::npos) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Stall,
    ::testing::Values(
        StallCase{"AbsentConsoleUart", "--absent UART0", 3,
                  {"processor stalled in device ROM code", "called from ConfigureUART", "SYSCTL register 0x400FEA18",
                   "since cycle"}},
        StallCase{"AbsentConsoleUartPacedToTheWallClock", "--absent UART0 --realtime", 3, {"called from ConfigureUART"}},
        StallCase{"AbsentOtherUart", "--absent UART1 --until 2s", 0, {}},
        StallCase{"BothClocksPaused", "--until 3s --press SW1@700ms --press SW2@800ms", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A waveform from the first change after `cycle` on: what a cut run and the uncut one must share.
std::string vcdAfter(const std::string& vcd, sim::Cycle cycle) {
  constexpr std::uint64_t kTicksPerCycle = 10'000'000'000 / sim::kSystemClockHz;  // a 100 ps timescale
  for (std::size_t at = vcd.find("\n#"); at != std::string::npos; at = vcd.find("\n#", at + 1)) {
    if (std::stoull(vcd.substr(at + 2)) > cycle * kTicksPerCycle) return vcd.substr(at);
  }
  return {};
}

// A run cut at 7 s, its state saved and loaded by another run to 20 s: the bytes of the two
// make the uncut run's, and the waveform and the final state are the same.
TEST(StateCli, ALoadedStateRunsOnAsTheUncutRun) {
  const ScratchDir dir;
  const std::string image = std::string(" '") + PENDRAVINE_FIRMWARE_ELF + "'";
  const std::string late = " --press SW2@9s --press SW1@15s";
  const CommandResult plain = runSimulator(dir, "--until 20s --press SW1@5s" + late + " --vcd '" +
                                                    (dir / "plain.vcd").string() + "' --stats" + image);
  const CommandResult first =
      runSimulator(dir, "--until 7s --press SW1@5s --save-state '" + (dir / "cut.state").string() + "'" + image);
  const CommandResult second = runSimulator(dir, "--until 20s --load-state '" + (dir / "cut.state").string() + "'" +
                                                     late + " --vcd '" + (dir / "rest.vcd").string() + "' --stats" + image);
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(first.out + second.out, plain.out);
  EXPECT_FALSE(stateHashLine(plain.err).empty());
  EXPECT_EQ(stateHashLine(second.err), stateHashLine(plain.err));
  const sim::Cycle cut = sim::cyclesFromSeconds(7);
  EXPECT_FALSE(vcdAfter(readFile(dir / "plain.vcd"), cut).empty());
  EXPECT_EQ(vcdAfter(readFile(dir / "rest.vcd"), cut), vcdAfter(readFile(dir / "plain.vcd"), cut));
}

// A run recorded, then played again from its log alone: the same bytes, waveform and state.
TEST(StateCli, AReplayedLogGivesTheRecordedRun) {
  const ScratchDir dir;
  const std::string image = std::string(" '") + PENDRAVINE_FIRMWARE_ELF + "'";
  const auto vcd = [&](const char* name) { return " --vcd '" + (dir / name).string() + "'"; };
  const std::string log = " '" + (dir / "run.log").string() + "'";
  const CommandResult recorded = runSimulator(
      dir, "--until 20s --press SW1@5s --press SW2@9s+2s --press SW1@15s --record" + log + vcd("recorded.vcd") +
               " --stats" + image);
  const CommandResult replayed = runSimulator(dir, "--replay" + log + vcd("replayed.vcd") + " --stats" + image);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_FALSE(stateHashLine(recorded.err).empty());
  EXPECT_EQ(stateHashLine(replayed.err), stateHashLine(recorded.err));
  EXPECT_EQ(readFile(dir / "replayed.vcd"), readFile(dir / "recorded.vcd"));
}

// A failed check leaves its log and the board at the failure, which the log replays to; a run
// that passes leaves nothing.
TEST(StateCli, AFailedRunLeavesItsReplayAndAPassedOneNothing) {
  const ScratchDir dir;
  const std::string image = std::string(" '") + PENDRAVINE_FIRMWARE_ELF + "'";
  const fs::path failed = dir / "failed.log";
  const CommandResult failure = runSimulator(
      dir, "--until 3s --press SW1@1s --expect-text NEVER --output /dev/null --save-on-fail '" + failed.string() + "'" + image);
  ASSERT_EQ(failure.status, 1) << failure.err;
  const CommandResult atFailure = runSimulator(
      dir, "--until 0s --output /dev/null --stats --load-state '" + failed.string() + ".state'" + image);
  const CommandResult replayed =
      runSimulator(dir, "--output /dev/null --stats --replay '" + failed.string() + "'" + image);
  ASSERT_EQ(atFailure.status, 0) << atFailure.err;
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_FALSE(stateHashLine(atFailure.err).empty());
  EXPECT_EQ(stateHashLine(replayed.err), stateHashLine(atFailure.err));
  const fs::path passed = dir / "passed.log";
  const CommandResult pass = runSimulator(
      dir, "--until 3s --expect-text T1 --output /dev/null --save-on-fail '" + passed.string() + "'" + image);
  ASSERT_EQ(pass.status, 0) << pass.err;
  EXPECT_FALSE(fs::exists(passed));
  EXPECT_FALSE(fs::exists(passed.string() + ".state"));
}

struct BadState {
  const char* name;
  const char* option;  // what reads the file: --load-state or --replay
  std::function<std::string(std::string)> spoil;  // from a good file of this image
  const char* message;
};

void PrintTo(const BadState& c, std::ostream* os) { *os << c.name; }

class RefusedState : public ::testing::TestWithParam<BadState> {};

// Nothing runs: no byte is written, and the status and message say what does not match.
TEST_P(RefusedState, BeforeTheRunWithStatusTwo) {
  const BadState& c = GetParam();
  const ScratchDir dir;
  const std::string image = std::string(" '") + PENDRAVINE_FIRMWARE_ELF + "'";
  const fs::path file = dir / "board.file";
  const std::string writes = c.option == std::string("--replay") ? " --press SW1@300ms --record '" : " --save-state '";
  ASSERT_EQ(runSimulator(dir, "--until 600ms --output /dev/null" + writes + file.string() + "'" + image).status, 0);
  const std::string spoilt = c.spoil(readFile(file));
  std::ofstream(file, std::ios::binary | std::ios::trunc) << spoilt;
  const CommandResult result = runSimulator(dir, "--until 2s " + std::string(c.option) + " '" + file.string() + "'" + image);
  EXPECT_EQ(result.status, kBadInputStatus) << result.err;
  EXPECT_NE(result.err.find(c.option), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << "something ran";
}

// Both headers: 8 bytes of magic, the version (4); a state's image hash at 16, a log's at 12.
std::string patched(std::string state, std::size_t offset, char byte) {
  state.at(offset) = byte;
  return state;
}

std::string flipped(std::string state, std::size_t offset) {
  state.at(offset) = static_cast<char>(~state.at(offset));
  return state;
}

std::string cut(std::string file, std::size_t bytes) { return file.substr(0, file.size() - bytes); }

INSTANTIATE_TEST_SUITE_P(
    Cli, RefusedState,
    ::testing::Values(
        BadState{"StateOfAnotherImage", "--load-state", [](std::string s) { return flipped(std::move(s), 16); },
                 "of another image"},
        BadState{"StateOfAFutureVersion", "--load-state", [](std::string s) { return patched(std::move(s), 8, 3); },
                 "version 3"},
        BadState{"StateTruncated", "--load-state", [](std::string s) { return cut(std::move(s), 4096); }, "cut short"},
        BadState{"StateEmpty", "--load-state", [](std::string) { return std::string{}; }, "cut short"},
        BadState{"StateDamaged", "--load-state", [](std::string s) { return flipped(s, s.size() / 2); }, "damaged"},
        BadState{"NotAState", "--load-state", [](std::string s) { return std::string(s.size(), 'x'); },
                 "not a board state"},
        BadState{"LogOfAnotherImage", "--replay", [](std::string s) { return flipped(std::move(s), 12); },
                 "recorded with another image"},
        BadState{"LogOfAFutureVersion", "--replay", [](std::string s) { return patched(std::move(s), 8, 2); },
                 "version 2"},
        BadState{"LogTruncated", "--replay", [](std::string s) { return cut(std::move(s), 5); }, "cut short"},
        BadState{"LogWithoutItsEnd", "--replay", [](std::string s) { return cut(std::move(s), 25); }, "cut short"},
        BadState{"LogDamaged", "--replay", [](std::string s) { return flipped(s, s.size() - 30); }, "damaged"},
        BadState{"NotALog", "--replay", [](std::string s) { return std::string(s.size(), 'x'); },
                 "not an input log"}));

}  // namespace
