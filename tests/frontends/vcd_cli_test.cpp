// pendravine-sim --vcd on the real image: the file a logic analyzer's decoder reads, checked
// against the run's own record of the line and the pins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "command_run.h"
#include "scratch_dir.h"
#include "sigrok.h"
#include "sim/board.h"
#include "sim/simulator.h"
#include "sim/vcd_writer.h"
#include "vcd_reader.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

constexpr sim::Cycle kTenSeconds = 10 * sim::kSystemClockHz;

int run(const std::string& arguments) {
  const std::string command = std::string("'") + PENDRAVINE_SIM_CLI + "' " + arguments;
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A ten-second run as a user makes it, with the bytes also written raw.
struct TenSecondRun {
  testsupport::ScratchDir dir;
  fs::path vcd = dir / "run.vcd";
  fs::path output = dir / "out.bin";
  int status = run("'" + std::string(PENDRAVINE_FIRMWARE_ELF) + "' --until 10s --output '" + output.string() +
                   "' --vcd '" + vcd.string() + "'");
};

TEST(VcdCli, SigrokDecodesTheTransmitWireToExactlyTheOutputBytes) {
  if (!sigrok::installed()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
  const TenSecondRun run;
  ASSERT_EQ(run.status, 0);
  const std::string written = readFile(run.output);
  ASSERT_GT(written.size(), 1000U) << "twenty ticks send over a kilobyte";
  EXPECT_EQ(sigrok::decodeUart(run.vcd, "U0TX"), written);
}

std::vector<vcd::Edge> asEdges(const std::vector<sim::LevelChange>& history, bool initial) {
  std::vector<vcd::Edge> edges;
  bool level = initial;
  for (const sim::LevelChange& change : history) {
    if (change.high == level) continue;
    edges.push_back({change.cycle * sim::VcdWriter::kUnitsPerCycle, change.high});
    level = change.high;
  }
  return edges;
}

// The same run again in this process, keeping the pin history the command line does not.
TEST(VcdCli, LedWiresChangeExactlyWhenThePinHistorySays) {
  const TenSecondRun run;
  ASSERT_EQ(run.status, 0);
  const vcd::Dump dump = vcd::parse(readFile(run.vcd));
  // The run stops at the first instruction boundary at or after ten seconds.
  EXPECT_GE(dump.lastTime, kTenSeconds * sim::VcdWriter::kUnitsPerCycle);
  EXPECT_LT(dump.lastTime, (kTenSeconds + sim::kSystemClockHz / 1000) * sim::VcdWriter::kUnitsPerCycle);

  sim::Simulator simulator(sim::SimulatorOptions::recording());
  simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
  ASSERT_EQ(simulator.runFor(kTenSeconds).reason, sim::StopReason::TimeUp);
  const struct {
    const char* wire;
    unsigned pin;
    std::size_t edges;  // ticks in ten seconds: the timers start a few milliseconds in
  } leds[] = {{"LED_RED", 1, 9}, {"LED_BLUE", 2, 19}, {"LED_GREEN", 3, 0}};
  for (const auto& led : leds) {
    const std::vector<vcd::Edge> edges = asEdges(simulator.pinHistory('F', led.pin), dump.initial.at(led.wire));
    EXPECT_EQ(dump.wire(led.wire), edges) << led.wire;
    EXPECT_EQ(edges.size(), led.edges) << led.wire;
  }
}

// The intervals during which a wire is high.
std::vector<std::pair<std::uint64_t, std::uint64_t>> pulses(const std::vector<vcd::Edge>& edges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const vcd::Edge& edge : edges) {
    if (edge.level) out.emplace_back(edge.time, ~std::uint64_t{0});
    else if (!out.empty()) out.back().second = edge.time;
  }
  return out;
}

// Each LED is driven from its tick's handler: every edge falls inside one of its pulses (the
// core stamps a store with the end of its block, which may be the return), and the half-second
// handler's bytes start on the line while it runs.
TEST(VcdCli, HandlerWiresAreHighWhileTheirTickRuns) {
  const TenSecondRun run;
  ASSERT_EQ(run.status, 0);
  const vcd::Dump dump = vcd::parse(readFile(run.vcd));
  const struct {
    const char* led;
    const char* handler;
    std::size_t ticks;
  } pairs[] = {{"LED_RED", "Timer0IntHandler", 9}, {"LED_BLUE", "Timer1IntHandler", 19}};
  for (const auto& pair : pairs) {
    const auto running = pulses(dump.wire(pair.handler));
    EXPECT_EQ(running.size(), pair.ticks) << pair.handler;
    for (const vcd::Edge& edge : dump.wire(pair.led)) {
      const bool inside = std::any_of(running.begin(), running.end(),
                                      [&](const auto& p) { return p.first <= edge.time && edge.time <= p.second; });
      EXPECT_TRUE(inside) << pair.led << " changed at " << edge.time << " outside " << pair.handler;
    }
  }
  const auto half = pulses(dump.wire("Timer1IntHandler"));
  const std::vector<vcd::Edge> line = dump.wire("U0TX");
  for (const auto& [entry, exit] : half) {
    const bool sends = std::any_of(line.begin(), line.end(), [&](const vcd::Edge& e) {
      return !e.level && entry <= e.time && e.time < exit;
    });
    EXPECT_TRUE(sends) << "no start bit while the half-second handler ran at " << entry;
  }
}

// Ctrl-C ends an open-ended run; the dump is complete up to where the run stopped.
TEST(VcdCli, AnInterruptedRunLeavesACompleteFile) {
  const testsupport::ScratchDir dir;
  const fs::path vcd = dir / "interrupted.vcd";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(PENDRAVINE_SIM_CLI, PENDRAVINE_SIM_CLI, PENDRAVINE_FIRMWARE_ELF, "--output", "/dev/null", "--vcd",
          vcd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Interrupt once the run is under way: the stream has filled a buffer or two past the header.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline && (!fs::exists(vcd) || fs::file_size(vcd) < 16384)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const vcd::Dump dump = vcd::parse(readFile(vcd));
  EXPECT_GT(dump.lastTime, 0U);
  EXPECT_FALSE(dump.wire("LED_BLUE").empty()) << "the run had ticked before it was interrupted";
  EXPECT_LE(dump.wire("U0TX").back().time, dump.lastTime);
}

// Without a time after '+', --press taps the button for as long as the keys and scenarios do.
TEST(VcdCli, APressHoldsItsButtonForTheTimeAfterThePlusOrForATap) {
  const struct {
    const char* press;
    const char* wire;
    sim::Cycle hold;
  } cases[] = {{"SW1@1s", "SW1", sim::kTapHold}, {"SW2@1s+400ms", "SW2", 400 * sim::kSystemClockHz / 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    const testsupport::ScratchDir dir;
    const fs::path vcd = dir / "press.vcd";
    ASSERT_EQ(run("'" + std::string(PENDRAVINE_FIRMWARE_ELF) + "' --until 2s --bounce off --output /dev/null --press " +
                  c.press + " --vcd '" + vcd.string() + "'"),
              0);
    const std::vector<vcd::Edge> edges = vcd::parse(readFile(vcd)).wire(c.wire);
    // High once the pull-up is on, low while pressed, high again.
    ASSERT_EQ(edges.size(), 3U);
    EXPECT_EQ(edges[1].time, sim::kSystemClockHz * sim::VcdWriter::kUnitsPerCycle);
    // The release lands on the next instruction boundary: a cycle or two late.
    const std::uint64_t held = (edges[2].time - edges[1].time) / sim::VcdWriter::kUnitsPerCycle;
    EXPECT_GE(held, c.hold);
    EXPECT_LE(held, c.hold + 16);
  }
}

TEST(VcdCli, AParkedRunLeavesAValidFileThatNamesTheVectorTablesHandlers) {
  const testsupport::ScratchDir dir;
  const fs::path vcd = dir / "parked.vcd";
  EXPECT_EQ(run("'" + std::string(PENDRAVINE_PARKS_ELF) + "' --until 10ms --output /dev/null --vcd '" +
                vcd.string() + "' 2>/dev/null"),
            3);
  const vcd::Dump dump = vcd::parse(readFile(vcd));
  EXPECT_TRUE(dump.initial.contains("FaultISR")) << dump.header;
}

TEST(VcdCli, AnUnwritableFileIsRefusedBeforeTheRun) {
  const testsupport::ScratchDir dir;
  const fs::path err = dir / "stderr.txt";
  EXPECT_EQ(run("'" + std::string(PENDRAVINE_FIRMWARE_ELF) + "' --until 1s --output /dev/null --vcd "
                "/nonexistent-dir/run.vcd 2>'" + err.string() + "'"),
            2);
  EXPECT_NE(readFile(err).find("/nonexistent-dir/run.vcd"), std::string::npos) << readFile(err);
}

}  // namespace
