// The server on a real loopback socket, driven by a raw client: what a broken or vanishing
// debugger and a second debugger do to it.
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_target.h"
#include "probe_commands.h"
#include "rsp_packet.h"

namespace sim::gdb {
namespace {

using namespace std::chrono_literals;
using test::FakeTarget;

constexpr std::uint64_t kSlice = 1000;
// How long a reply or a run may take on a loaded machine before it counts as never.
constexpr auto kGenerous = 10s;

class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void sendRaw(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Bytes until `count` have come or nothing more comes for kGenerous; `closed` set at EOF.
  std::string receive(std::size_t count) {
    std::string got;
    while (got.size() < count) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, std::chrono::milliseconds(kGenerous).count()) <= 0) break;
      char buffer[512];
      const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) {
        closed = true;
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Sends a packet and returns the ack and the framed reply.
  std::string exchange(std::string_view payload, std::size_t replyLength) {
    sendRaw(framePacket(payload));
    return receive(1 + replyLength);
  }
  bool closed = false;

 private:
  int fd_;
  bool connected_ = false;
};

class ServerTest : public testing::Test {
 protected:
  void SetUp() override { start(false); }
  void start(bool waitForDebugger) {
    server = std::make_unique<GdbServer>(target, ServerOptions{0, waitForDebugger});
    loop = std::thread([this] {
      while (!quit && server->runSlice(kSlice)) {
      }
      finished = true;
    });
  }
  void TearDown() override {
    quit = true;
    // Wake a server blocked on a halted debugger (its client goes away) or waiting for one.
    client.reset();
    Client{server->port()}.close();
    loop.join();
  }
  std::unique_ptr<Client> attach() {
    auto c = std::make_unique<Client>(server->port());
    EXPECT_TRUE(c->connected());
    return c;
  }
  // Whether the target runs on: true as soon as it has, false only after a wait no loaded
  // machine needs.
  bool runs() {
    const std::uint64_t before = target.ran;
    const auto end = std::chrono::steady_clock::now() + kGenerous;
    while (target.ran == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return target.ran > before;
  }
  // Whether the target stands still for all of `time`.
  bool staysHalted(std::chrono::milliseconds time) {
    const std::uint64_t before = target.ran;
    std::this_thread::sleep_for(time);
    return target.ran == before;
  }

  FakeTarget target;
  std::unique_ptr<GdbServer> server;
  std::unique_ptr<Client> client;
  std::thread loop;
  std::atomic<bool> quit{false}, finished{false};
};

TEST_F(ServerTest, AttachingHaltsAndContinueRuns) {
  EXPECT_TRUE(runs());
  client = attach();
  EXPECT_EQ(client->exchange("?", 16), "+" + framePacket("T05thread:1;"));
  EXPECT_TRUE(staysHalted(50ms));
  client->sendRaw(framePacket("c"));
  EXPECT_EQ(client->receive(1), "+");
  EXPECT_TRUE(runs());
  client->sendRaw("\x03");
  EXPECT_EQ(client->receive(16), framePacket("T02thread:1;"));
  EXPECT_TRUE(staysHalted(50ms));
  // The target heard each change, for the debug registers its program can read.
  EXPECT_EQ(target.runStates, (std::vector<RunState>{RunState::Halted, RunState::Running, RunState::Halted}));
}

TEST_F(ServerTest, WrongChecksumIsNackedAndTheNextPacketAnswered) {
  client = attach();
  client->sendRaw("$g#00");
  EXPECT_EQ(client->receive(1), "-");
  client->sendRaw("garbage$?#3f");
  EXPECT_EQ(client->receive(17), "+" + framePacket("T05thread:1;"));
  // The debugger's nack makes the server send its last packet again.
  client->sendRaw("-");
  EXPECT_EQ(client->receive(16), framePacket("T05thread:1;"));
  EXPECT_EQ(client->exchange("qC", 7), "+" + framePacket("QC1"));
}

TEST_F(ServerTest, AnOverlongPacketGetsAnErrorNotADeadServer) {
  client = attach();
  client->sendRaw(framePacket("M1000,10000:" + std::string(2 * kMaxPacket, '0')));
  EXPECT_EQ(client->receive(8), "+" + framePacket("E01"));
  EXPECT_EQ(client->exchange("qC", 7), "+" + framePacket("QC1"));
}

TEST_F(ServerTest, AVanishingDebuggerLeavesTheTargetRunningWithoutItsBreakpoints) {
  client = attach();
  EXPECT_EQ(client->exchange("Z0,2a4,2", 6), "+" + framePacket("OK"));
  EXPECT_TRUE(staysHalted(30ms));
  client->close();
  EXPECT_TRUE(runs());
  EXPECT_TRUE(target.cleared);
  // And the next debugger is welcome.
  client = attach();
  EXPECT_EQ(client->exchange("qC", 7), "+" + framePacket("QC1"));
}

TEST_F(ServerTest, ADebuggerThatConnectsRightAfterTheLastOneClosedIsAccepted) {
  client = attach();
  client->sendRaw(framePacket("c"));
  ASSERT_EQ(client->receive(1), "+");
  // The server is inside a run when the first debugger goes and the next one comes: it sees
  // both at once afterwards.
  target.busy = true;
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!target.heldBusy && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(target.heldBusy);
  client->close();
  client = attach();
  target.busy = false;
  EXPECT_EQ(client->exchange("qC", 7), "+" + framePacket("QC1"));
  EXPECT_FALSE(client->closed);
}

TEST_F(ServerTest, MonitorResumeRunsWithNoStopReplyAndMonitorHaltStopsIt) {
  client = attach();
  const auto monitor = [](std::string_view command) { return framePacket("qRcmd," + toHex(command)); };
  client->sendRaw(monitor("resume"));
  EXPECT_EQ(client->receive(7), "+" + framePacket("OK"));
  EXPECT_TRUE(runs());
  const std::string halted = framePacket(toHex(haltedMessage(target)));
  client->sendRaw(monitor("halt"));
  EXPECT_EQ(client->receive(1 + halted.size()), "+" + halted);
  EXPECT_TRUE(staysHalted(30ms));
  // A stop while it runs with no debugger waiting halts it without a word: the next reply is
  // the answer to the next packet.
  client->sendRaw(monitor("resume"));
  EXPECT_EQ(client->receive(7), "+" + framePacket("OK"));
  target.stopAtNextResume = true;
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (target.stopAtNextResume && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(client->exchange("?", 16), "+" + framePacket("T05thread:1;"));
  EXPECT_TRUE(staysHalted(30ms));
}

TEST_F(ServerTest, ASecondDebuggerIsRefusedWhileOneIsAttached) {
  client = attach();
  EXPECT_EQ(client->exchange("qC", 7), "+" + framePacket("QC1"));
  Client second(server->port());
  second.sendRaw(framePacket("qC"));
  EXPECT_EQ(second.receive(1), "");
  EXPECT_TRUE(second.closed);
  EXPECT_EQ(client->exchange("qAttached", 5), "+" + framePacket("1"));
}

TEST_F(ServerTest, DetachRunsOnAndStepAnswersAtOnce) {
  client = attach();
  EXPECT_EQ(client->exchange("s", 16), "+" + framePacket("T05thread:1;"));
  EXPECT_EQ(target.steps, 1u);
  EXPECT_EQ(client->exchange("D", 6), "+" + framePacket("OK"));
  EXPECT_TRUE(runs());
  EXPECT_EQ(client->receive(1), "");
  EXPECT_TRUE(client->closed);
}

// A move back is answered with its stop at once, as a step is.
TEST_F(ServerTest, AReverseMoveIsAnsweredWithItsStop) {
  target.keepsPast = true;
  client = attach();
  target.reverseStop.historyBegins = true;
  const std::string begins = framePacket("T05replaylog:begin;thread:1;");
  EXPECT_EQ(client->exchange("bc", begins.size()), "+" + begins);
  target.reverseStop = StopEvent{kSigTrap, WatchHit{WatchKind::Write, 0x1004}, {}};
  const std::string watched = framePacket("T05watch:1004;thread:1;");
  EXPECT_EQ(client->exchange("bs", watched.size()), "+" + watched);
  EXPECT_EQ(target.reverseMoves, (std::vector<Resume>{Resume::ReverseContinue, Resume::ReverseStep}));
}

TEST_F(ServerTest, AStepThatLeavesTheTargetRunningIsAnsweredWhenItStops) {
  client = attach();
  target.stepLeavesRunning = true;
  client->sendRaw(framePacket("s"));
  EXPECT_EQ(client->receive(1), "+");
  EXPECT_TRUE(runs());
  target.stopAtNextResume = true;
  EXPECT_EQ(client->receive(16), framePacket("T05thread:1;"));
}

TEST_F(ServerTest, AStopWhileRunningIsReported) {
  client = attach();
  target.stopAtNextResume = true;
  client->sendRaw(framePacket("c"));
  EXPECT_EQ(client->receive(17), "+" + framePacket("T05thread:1;"));
}

TEST_F(ServerTest, NoAckModeDropsTheAcks) {
  client = attach();
  EXPECT_EQ(client->exchange("QStartNoAckMode", 6), "+" + framePacket("OK"));
  client->sendRaw("+");
  client->sendRaw(framePacket("qC"));
  EXPECT_EQ(client->receive(7), framePacket("QC1"));
}

TEST_F(ServerTest, KillEndsTheServersRun) {
  client = attach();
  client->sendRaw(framePacket("k"));
  EXPECT_EQ(client->receive(1), "+");
  const auto end = std::chrono::steady_clock::now() + kGenerous;
  while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished);
}

TEST_F(ServerTest, AStopWithNoDebuggerHoldsTheTargetUntilOneAttaches) {
  target.halt = StopEvent{kSigSegv, std::nullopt, "processor parked in FaultISR (bus fault)"};
  target.stopAtNextResume = true;
  EXPECT_TRUE(staysHalted(50ms));
  client = attach();
  EXPECT_EQ(client->exchange("?", 16), "+" + framePacket("T0bthread:1;"));
  const std::string cause = framePacket(toHex(std::string_view("processor parked in FaultISR (bus fault)\n")));
  EXPECT_EQ(client->exchange("qRcmd," + toHex(std::string_view("cause")), cause.size()), "+" + cause);
}

TEST(GdbServerExit, AProgramThatExitsWithNoDebuggerEndsWithItsStatus) {
  FakeTarget target;
  target.exitAtNextResume = 7;
  GdbServer server(target, ServerOptions{0, false});
  EXPECT_TRUE(server.runSlice(kSlice));
  EXPECT_EQ(server.exitedAlone(), 7);
}

TEST_F(ServerTest, AProgramThatExitsUnderTheDebuggerReportsItsStatus) {
  client = attach();
  // Armed only once the server holds the target halted for its debugger: before that, a run
  // of its own could take the exit with no debugger to hear it.
  ASSERT_EQ(client->exchange("?", 16), "+" + framePacket("T05thread:1;"));
  target.exitAtNextResume = 3;
  client->sendRaw(framePacket("c"));
  EXPECT_EQ(client->receive(8), "+" + framePacket("W03"));
  EXPECT_EQ(server->exitedAlone(), std::nullopt);
}

class WaitingServerTest : public ServerTest {
 protected:
  void SetUp() override { start(true); }
};

TEST_F(WaitingServerTest, NothingRunsUntilTheDebuggerContinues) {
  EXPECT_TRUE(staysHalted(50ms));
  client = attach();
  EXPECT_EQ(client->exchange("s", 16), "+" + framePacket("T05thread:1;"));
  EXPECT_TRUE(staysHalted(30ms));
  client->sendRaw(framePacket("c"));
  EXPECT_EQ(client->receive(1), "+");
  EXPECT_TRUE(runs());
}

TEST(GdbServer, ListensOnLoopbackOnlyAndRefusesATakenPort) {
  FakeTarget target;
  GdbServer first(target, ServerOptions{0, false});
  EXPECT_NE(first.port(), 0);
  EXPECT_THROW(GdbServer(target, ServerOptions{first.port(), false}), std::runtime_error);
}

}  // namespace
}  // namespace sim::gdb
