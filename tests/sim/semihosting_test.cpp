// The semihosting calls answered from the image's `bkpt 0xAB`: what each returns in r0, what
// reaches stdout and stderr, and the exit status a run ends with.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "core_test_support.h"

namespace sim::test {
namespace {

constexpr std::uint32_t kBlock = 0x20000200;
constexpr std::uint32_t kText = 0x20000300;
constexpr std::uint32_t kFailed = ~0u;
constexpr std::uint32_t kApplicationExit = 0x20026;
constexpr std::uint32_t kRunTimeError = 0x20023;
constexpr Cycle kCallTime = 200;

enum : std::uint32_t {
  kOpen = 0x01, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06, kIsTty = 0x09,
  kClock = 0x10, kErrno = 0x13, kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31,
};

class Semihosting : public testing::Test {
 protected:
  Semihosting() : simulator(options()) { simulator.loadElf(programPath("semihosting")); }

  SimulatorOptions options() {
    SimulatorOptions o;
    o.semihosting = true;
    o.semihostingOutput = [this](int stream, std::string_view text) { (stream == 2 ? err : out) += text; };
    return o;
  }
  void words(std::uint32_t address, std::initializer_list<std::uint32_t> values) {
    for (const std::uint32_t value : values) {
      simulator.writeWord(address, value);
      address += 4;
    }
  }
  void text(const char* bytes) {
    simulator.poke(kText, std::span(reinterpret_cast<const std::uint8_t*>(bytes), std::strlen(bytes) + 1));
  }
  // Runs the call; returns r0 after it.
  std::uint32_t call(std::uint32_t operation, std::uint32_t parameter) {
    simulator.setDebugRegister(UC_ARM_REG_R0, operation);
    simulator.setDebugRegister(UC_ARM_REG_R1, parameter);
    simulator.setDebugRegister(UC_ARM_REG_PC, symbolOf(simulator, "call") | 1u);
    last = simulator.runFor(kCallTime);
    return simulator.reg(UC_ARM_REG_R0);
  }

  std::string out, err;
  Simulator simulator;
  RunResult last{StopReason::TimeUp, 0, {}};
};

TEST_F(Semihosting, ConsoleCallsWriteToStdout) {
  text("tick\n");
  call(kWriteC, kText);
  call(kWrite0, kText);
  EXPECT_EQ(out, "ttick\n");
  EXPECT_EQ(last.reason, StopReason::TimeUp);
  EXPECT_EQ(simulator.reg(UC_ARM_REG_PC) & ~1u, symbolOf(simulator, "done") & ~1u);
}

TEST_F(Semihosting, WriteGoesToItsHandleAndReportsWhatWasNotWritten) {
  text("abcdef");
  words(kBlock, {1, kText, 3});
  EXPECT_EQ(call(kWrite, kBlock), 0u);
  words(kBlock, {2, kText + 3, 3});
  EXPECT_EQ(call(kWrite, kBlock), 0u);
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(err, "def");
  words(kBlock, {7, kText, 4});
  EXPECT_EQ(call(kWrite, kBlock), 4u);  // no such handle: nothing written
  EXPECT_EQ(call(kErrno, 0), static_cast<std::uint32_t>(EBADF));
}

// A corrupt block's length is taken as far as memory goes: nothing past the hole is read.
TEST_F(Semihosting, AWriteRunningOffTheEndOfSramStopsAtTheHole) {
  constexpr std::uint32_t kLastBytes = 0x20007FFD;
  const std::uint8_t tail[] = {'x', 'y', 'z'};
  simulator.poke(kLastBytes, tail);
  words(kBlock, {1, kLastBytes, ~0u});
  EXPECT_EQ(call(kWrite, kBlock), ~0u - 3);
  EXPECT_EQ(out, "xyz");
}

struct OpenCase {
  const char* name;
  std::uint32_t mode;
  std::uint32_t handle;
};

class SemihostingOpen : public Semihosting, public testing::WithParamInterface<OpenCase> {};

TEST_P(SemihostingOpen, OnlyTheConsoleOpensAndItsModePicksTheStream) {
  const OpenCase& c = GetParam();
  text(c.name);
  words(kBlock, {kText, c.mode, static_cast<std::uint32_t>(std::strlen(c.name))});
  EXPECT_EQ(call(kOpen, kBlock), c.handle) << c.name << " mode " << c.mode;
}

INSTANTIATE_TEST_SUITE_P(Cases, SemihostingOpen,
                         testing::Values(OpenCase{":tt", 0, 0}, OpenCase{":tt", 3, 0}, OpenCase{":tt", 4, 1},
                                         OpenCase{":tt", 7, 1}, OpenCase{":tt", 8, 2}, OpenCase{":tt", 11, 2},
                                         OpenCase{":tt", 12, kFailed}, OpenCase{"log.txt", 4, kFailed},
                                         OpenCase{":t", 4, kFailed}));

TEST_F(Semihosting, ClocksComeFromVirtualTime) {
  simulator.runFor(kSystemClockHz / 10);  // 100 ms: 10 centiseconds
  const Cycle before = simulator.now();
  EXPECT_EQ(call(kClock, 0), before / (kSystemClockHz / 100));
  EXPECT_EQ(call(kTickFreq, 0), kSystemClockHz);
  words(kBlock, {0xFFFFFFFF, 0xFFFFFFFF});
  EXPECT_EQ(call(kElapsed, kBlock), 0u);
  const std::uint64_t ticks = simulator.readWord(kBlock) | std::uint64_t{simulator.readWord(kBlock + 4)} << 32;
  EXPECT_GE(ticks, before);
  EXPECT_LE(ticks, simulator.now());
}

TEST_F(Semihosting, OtherCallsFailAndAreCounted) {
  EXPECT_EQ(call(kRead, kBlock), kFailed);
  EXPECT_EQ(call(kRead, kBlock), kFailed);
  EXPECT_EQ(call(0x99, 0), kFailed);
  EXPECT_EQ(call(kIsTty, 1), 1u);
  EXPECT_EQ(simulator.semihostingUnsupported(), (std::map<std::uint32_t, std::uint64_t>{{kRead, 2}, {0x99, 1}}));
  EXPECT_EQ(call(kErrno, 0), static_cast<std::uint32_t>(ENOSYS));
}

struct ExitCase {
  std::uint32_t operation;
  std::uint32_t reason;
  std::uint32_t subcode;
  int status;
};

class SemihostingExit : public Semihosting, public testing::WithParamInterface<ExitCase> {};

TEST_P(SemihostingExit, TheReportedStatusEndsTheRun) {
  const ExitCase& c = GetParam();
  words(kBlock, {c.reason, c.subcode});
  call(c.operation, c.operation == kExit ? c.reason : kBlock);
  ASSERT_EQ(last.reason, StopReason::Exited);
  EXPECT_EQ(last.exitStatus, c.status);
  // An exited image stays so: nothing more runs.
  const std::uint64_t executed = simulator.instructions();
  EXPECT_EQ(simulator.runFor(kCallTime).reason, StopReason::Exited);
  EXPECT_EQ(simulator.instructions(), executed);
}

INSTANTIATE_TEST_SUITE_P(Cases, SemihostingExit,
                         testing::Values(ExitCase{kExit, kApplicationExit, 0, 0}, ExitCase{kExit, kRunTimeError, 0, 1},
                                         ExitCase{kExitExtended, kApplicationExit, 7, 7},
                                         ExitCase{kExitExtended, kApplicationExit, 0, 0},
                                         ExitCase{kExitExtended, kRunTimeError, 7, 1},
                                         // A process's status has 8 bits; no failing subcode may read as 0.
                                         ExitCase{kExitExtended, kApplicationExit, 256, 1},
                                         ExitCase{kExitExtended, kApplicationExit, 0x80000000, 1},
                                         ExitCase{kExitExtended, kApplicationExit, 0x103, 3},
                                         ExitCase{kExitExtended, kApplicationExit, ~0u, 255}));

// A block the call cannot reach is the image's fault: the run stops at the call, unanswered.
struct BlockFaultCase {
  const char* name;
  std::uint32_t operation;
  std::uint32_t block;
  const char* report;
};

class SemihostingBlockFault : public Semihosting, public testing::WithParamInterface<BlockFaultCase> {};

TEST_P(SemihostingBlockFault, StopsTheRunAtTheCallWithTheAddress) {
  const BlockFaultCase& c = GetParam();
  constexpr std::uint32_t kLastSramWord = 0x20007FFC;
  words(kLastSramWord, {kApplicationExit});  // an exit's reason, with its subcode beyond SRAM
  text("abc");
  words(0x20007FF8, {1, kText});             // a write's handle and buffer, its length beyond SRAM
  const std::uint32_t r0 = call(c.operation, c.block);
  ASSERT_EQ(last.reason, StopReason::SemihostingFault) << last.message;
  EXPECT_NE(last.message.find(c.report), std::string::npos) << last.message;
  EXPECT_EQ(r0, c.operation);
  EXPECT_EQ(out + err, "");
  const std::uint32_t pc = simulator.reg(UC_ARM_REG_PC);
  EXPECT_EQ(pc & ~1u, symbolOf(simulator, "call") & ~1u);
  const std::uint64_t executed = simulator.instructions();
  EXPECT_EQ(simulator.runFor(kCallTime).reason, StopReason::SemihostingFault);
  EXPECT_EQ(simulator.instructions(), executed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SemihostingBlockFault,
    testing::Values(
        BlockFaultCase{"ExitHalfOutsideSram", kExitExtended, 0x20007FFC,
                       "SYS_EXIT_EXTENDED (0x20): its parameter block at 0x20007FFC cannot be read (at 0x20008000)"},
        BlockFaultCase{"ExitUnmapped", kExitExtended, 0x30000000, "block at 0x30000000 cannot be read (at 0x30000000)"},
        BlockFaultCase{"ExitAtTheTop", kExitExtended, 0xFFFFFFFC, "block at 0xFFFFFFFC cannot be read (at 0xFFFFFFFC)"},
        BlockFaultCase{"ExitInAGatedPeripheral", kExitExtended, 0x40030000,
                       "block at 0x40030000 cannot be read (at 0x40030000)"},
        BlockFaultCase{"WriteHalfOutsideSram", kWrite, 0x20007FF8,
                       "SYS_WRITE (0x05): its parameter block at 0x20007FF8 cannot be read (at 0x20008000)"},
        BlockFaultCase{"OpenHalfOutsideSram", kOpen, 0x20007FFC, "SYS_OPEN (0x01): its parameter block at 0x20007FFC"},
        BlockFaultCase{"CharacterUnmapped", kWriteC, 0x30000000, "SYS_WRITEC (0x03): its parameter block at 0x30000000"},
        BlockFaultCase{"StringUnmapped", kWrite0, 0x30000000, "SYS_WRITE0 (0x04): its parameter block at 0x30000000"},
        BlockFaultCase{"ElapsedHalfOutsideSram", kElapsed, 0x20007FFC,
                       "SYS_ELAPSED (0x30): its parameter block at 0x20007FFC cannot be written (at 0x20008000)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SemihostingOff, TheCallParksTheProcessorAsADebugEvent) {
  Simulator simulator;
  simulator.loadElf(programPath("semihosting"));
  const RunResult result = simulator.runFor(10'000);
  EXPECT_EQ(result.reason, StopReason::Parked);
  EXPECT_NE(result.message.find("debug event: breakpoint"), std::string::npos) << result.message;
}

}  // namespace
}  // namespace sim::test
