// The pseudo-terminal fed events directly, with the test as the client on the slave side.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pty_reading.h"
#include "sim/serial_pty.h"
#include "sim/uart_model.h"

namespace {

// More than any of these tests types: what the line would take is not what is tested here.
constexpr std::size_t kTakeAll = 1 << 16;

using sim::Cycle;
using sim::SerialPty;

constexpr Cycle kFrame = 1389;

// The client's end: the slave opened as a serial program opens it, without making it ours.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  bool isOpen() const { return fd_ >= 0; }
  void type(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string read(std::size_t count) { return ptyread::atLeast(fd_, count); }
  // For checks that nothing comes: what arrives before a quiet spell of `quietMs`.
  std::string readUntilQuiet(int quietMs) { return ptyread::untilQuiet(fd_, quietMs); }

 private:
  int fd_;
};

void transmit(SerialPty& pty, const std::string& bytes, Cycle at = 0) {
  for (const char c : bytes) {
    pty.onUartTransmit(0, sim::WireByte{static_cast<std::uint8_t>(c), at, at + kFrame});
    at += kFrame;
  }
}

// Parallel tests reuse /dev/pts numbers at once, so the closing is seen from a client that
// stays attached: its end hangs up.
TEST(SerialPty, SlaveIsADevicePtsNodeUntilThePtyCloses) {
  int attached = -1;
  {
    SerialPty pty;
    const std::string path = pty.path();
    EXPECT_EQ(path.rfind("/dev/pts/", 0), 0U) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    attached = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(attached, 0) << path;
  }
  pollfd p{attached, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0) << "the client was not hung up when the pty closed";
  close(attached);
}

// Raw both ways: no CR/LF translation, no signal or erase characters, no line buffering.
TEST(SerialPty, EveryByteValueReachesTheClientUnchanged) {
  SerialPty pty;
  Client client(pty.path());
  ASSERT_TRUE(client.isOpen());
  std::string all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<char>(value));
  transmit(pty, all);
  std::string got = client.read(all.size());
  got += client.readUntilQuiet(50);  // nothing more
  EXPECT_EQ(got, all);
  EXPECT_EQ(pty.droppedBytes(), 0U);
}

TEST(SerialPty, OtherUartsStayOffThePty) {
  SerialPty pty;
  Client client(pty.path());
  pty.onUartTransmit(1, sim::WireByte{'x', 0, kFrame});
  EXPECT_EQ(client.readUntilQuiet(50), "");
}

TEST(SerialPty, TypedBytesComeOutRawAndAreNotEchoed) {
  SerialPty pty;
  Client client(pty.path());
  EXPECT_EQ(pty.readTyped(kTakeAll), "");
  const std::string typed = "ab\r\n\x03\x7f\x1b[A";
  client.type(typed);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ptyread::kGenerousMs);
  while (got.size() < typed.size() && std::chrono::steady_clock::now() < end) {
    got += pty.readTyped(kTakeAll);
    if (got.size() < typed.size()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(got, typed);
  EXPECT_EQ(pty.readTyped(kTakeAll), "");
  EXPECT_EQ(client.readUntilQuiet(50), "") << "the pty echoed what was typed";
}

// A board sends whether or not anyone listens: with no client the kernel's buffer fills and
// the rest is dropped, never blocking the run.
TEST(SerialPty, WithoutAClientTransmittingNeverBlocks) {
  SerialPty pty;
  transmit(pty, std::string(200'000, 'x'));
  EXPECT_GT(pty.droppedBytes(), 0U);
  EXPECT_EQ(pty.readTyped(kTakeAll), "");
}

}  // namespace
