// UART0 on a pty with the real image: a client on the slave side reads what the clock sends
// and types into the board's receive line, in this process and with socat as the client.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <chrono>
#include <regex>
#include <thread>
#include <string>

#include "chip/tm4c123_registers.h"
#include "command_run.h"
#include "pty_reading.h"
#include "scratch_dir.h"
#include "sigrok.h"
#include "sim/receive_line.h"
#include "sim/serial_pty.h"
#include "sim/simulator.h"
#include "sim/uart_model.h"
#include "vcd_reader.h"

namespace {

// More than any of these tests types: what the line would take is not what is tested here.
constexpr std::size_t kTakeAll = 1 << 16;

namespace fs = std::filesystem;
using testsupport::readFile;
namespace uart = tm4c123::uart;

constexpr sim::Cycle kMillisecond = sim::kSystemClockHz / 1000;
constexpr std::string_view kStartup = "\x1b[2J\x1b[HPendravine\r\nT1: 4000  T2: 4000";

// The board with the pty as the command line wires it: typed bytes delivered when due.
struct BoardOnPty {
  BoardOnPty() : simulator(sim::SimulatorOptions::recording()) {
    simulator.loadElf(PENDRAVINE_FIRMWARE_ELF);
    simulator.addObserver(pty);
    simulator.addObserver(line);
  }
  ~BoardOnPty() {
    simulator.removeObserver(line);
    simulator.removeObserver(pty);
  }
  void runTo(sim::Cycle end) {
    while (simulator.now() < end) {
      sim::Cycle next = std::min(end, simulator.now() + 10 * kMillisecond);
      if (const auto due = line.nextDue()) next = std::clamp(*due, simulator.now() + 1, next);
      simulator.runFor(next - simulator.now());
      line.type(pty.readTyped(kTakeAll), simulator.now());
      line.deliverDue(simulator.now(), [this](std::uint8_t byte) { simulator.sendToUart0(byte); });
    }
  }
  std::string receiveFifo() {
    std::string bytes;
    while ((simulator.readWord(uart::UART0_BASE + uart::FR) & uart::fr::RXFE) == 0) {
      bytes.push_back(static_cast<char>(simulator.readWord(uart::UART0_BASE + uart::DR) & 0xFF));
    }
    return bytes;
  }

  sim::SerialPty pty;
  sim::ReceiveLine line;
  sim::Simulator simulator;
};

TEST(PtyImage, TheClientReadsTheBannerAndTicksAsTheyLeaveTheWire) {
  BoardOnPty board;
  const int client = open(board.pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(client, 0);
  board.runTo(1100 * kMillisecond);
  const std::string sent = board.simulator.uart0Text();
  std::string got = ptyread::atLeast(client, sent.size());
  got += ptyread::untilQuiet(client, 50);  // nothing more
  close(client);
  EXPECT_EQ(got.substr(0, kStartup.size()), kStartup);
  EXPECT_NE(got.find("\rT1: 3999  T2: 3999"), std::string::npos);
  EXPECT_NE(got.find("\rT1: 3998  T2: 3998"), std::string::npos);
  EXPECT_EQ(got, sent);
}

// The FIFO holds sixteen; the seventeenth byte on the line overruns it, as on the chip.
TEST(PtyImage, TypedBytesFillTheReceiveFifoAndOverrunIt) {
  BoardOnPty board;
  board.runTo(100 * kMillisecond);  // the console's UART is on
  const int client = open(board.pty.path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(client, 0);
  const std::string typed = "0123456789abcdefXYZ";
  ASSERT_EQ(write(client, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  // The pty hands the bytes over when the kernel gets to it: run on until all have arrived.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ptyread::kGenerousMs);
  const std::uint64_t overruns = typed.size() - 16;
  do {
    board.runTo(board.simulator.now() + 100 * kMillisecond);
  } while (board.simulator.uart(0).receiveOverruns() < overruns && std::chrono::steady_clock::now() < end);
  close(client);
  EXPECT_EQ(board.receiveFifo(), typed.substr(0, 16));
  EXPECT_EQ(board.simulator.uart(0).receiveOverruns(), overruns);
}

// pendravine-sim --serial pty as a user runs it: the slave's name from stderr, socat attached.
class SocatClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(SOCAT).empty()) GTEST_SKIP() << "socat is not installed (Debian package socat)";
  }
  // Starts the simulator; returns the pty's path once it is announced.
  std::string start(const std::string& extra) {
    const std::string command = std::string("'") + PENDRAVINE_SIM_CLI + "' '" + PENDRAVINE_FIRMWARE_ELF +
                                "' --serial pty --until 1500ms --output /dev/null " + extra + " 2>&1";
    simulator_ = popen(command.c_str(), "r");
    char line[256] = {};
    if (simulator_ == nullptr || fgets(line, sizeof line, simulator_) == nullptr) return "";
    std::cmatch match;
    return std::regex_search(line, match, std::regex("^UART0 on (/dev/pts/[0-9]+)\n")) ? match[1].str() : "";
  }
  int finish() {
    const int status = pclose(simulator_);
    simulator_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void TearDown() override {
    if (simulator_ != nullptr) pclose(simulator_);
  }
  testsupport::ScratchDir dir_;
  FILE* simulator_ = nullptr;
};

TEST_F(SocatClient, ShowsTheClockAsARealBoardWould) {
  const std::string pts = start("");
  ASSERT_FALSE(pts.empty()) << "no 'UART0 on /dev/pts/N' on stderr";
  const fs::path got = dir_ / "socat.out";
  const std::string client = std::string("'") + SOCAT + "' -u '" + pts + ",rawer' 'CREATE:" + got.string() + "'";
  std::FILE* socat = popen(client.c_str(), "r");
  ASSERT_NE(socat, nullptr);
  EXPECT_EQ(finish(), 0);
  pclose(socat);  // the pty closed with the run: socat sees the end of the line
  const std::string text = readFile(got);
  EXPECT_EQ(text.substr(0, kStartup.size()), kStartup);
  EXPECT_NE(text.find("\rT1: 3998  T2: 3998"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(pts)) << pts << " outlived the run";
}

// A client that writes as fast as it can is held by the kernel's full buffer, as on a real
// link: the run takes only what the line carries (11520 bytes a second at 115200 8N1), so what
// the client manages to hand over in a second is that and the kernel's buffers, not the
// megabytes it offers, and nothing piles up in the simulator.
TEST_F(SocatClient, AFloodWaitsOnTheKernelsBufferInsteadOfQueueing) {
  const std::string pts = start("--stats");
  ASSERT_FALSE(pts.empty()) << "no 'UART0 on /dev/pts/N' on stderr";
  const int client = open(pts.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(client, 0);
  const std::string chunk(4096, 'x');
  std::size_t written = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = write(client, chunk.data(), chunk.size());
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close(client);
  std::string report;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, simulator_) != nullptr) report += buffer;
  EXPECT_EQ(finish(), 0) << report;
  EXPECT_LT(written, 256u * 1024) << "the pty was read faster than the line carries";
  std::smatch received;
  ASSERT_TRUE(std::regex_search(report, received, std::regex("pty +([0-9]+) bytes received"))) << report;
  EXPECT_GT(std::stoull(received[1]), 0u);
  EXPECT_LE(std::stoull(received[1]), written);
}

// What socat types travels the receive line one frame per byte: sigrok reads it off U0RX.
TEST_F(SocatClient, TypedBytesArriveOnTheReceiveLineAtTheLineRate) {
  if (!sigrok::installed()) GTEST_SKIP() << "sigrok-cli is not installed";
  const fs::path vcd = dir_ / "rx.vcd";
  const std::string pts = start("--vcd '" + vcd.string() + "'");
  ASSERT_FALSE(pts.empty()) << "no 'UART0 on /dev/pts/N' on stderr";
  const std::string typed = "Hello, board!\r";
  const std::string client = "printf '" + typed.substr(0, typed.size() - 1) + "\\r' | '" + SOCAT + "' -u - '" + pts +
                             ",rawer'";
  EXPECT_EQ(std::system(client.c_str()), 0);
  EXPECT_EQ(finish(), 0);
  const std::string decoded = sigrok::decodeUart(vcd, "U0RX");
  EXPECT_EQ(decoded, typed);
  // Back to back: each stop bit one frame after the last.
  const std::vector<vcd::Edge> rx = vcd::parse(readFile(vcd)).wire("U0RX");
  ASSERT_FALSE(rx.empty());
  const std::uint64_t span = rx.back().time - rx.front().time;
  const std::uint64_t frame = 1390 * 625;
  EXPECT_GT(span, (typed.size() - 1) * frame - frame);
  EXPECT_LT(span, typed.size() * frame);
}

}  // namespace
