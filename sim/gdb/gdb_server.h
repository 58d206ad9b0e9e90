// A GDB remote protocol server on a TCP port of the loopback interface, one debugger at a
// time. The host's run loop hands it the slices of time it would have run the target for;
// the server runs them as the debugger allows, and while the debugger holds the target halted
// it blocks serving that debugger (the target's time stands still meanwhile).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debug_target.h"
#include "rsp_packet.h"
#include "rsp_session.h"

namespace sim::gdb {

struct ServerOptions {
  std::uint16_t port = 3333;  // 0: any free port (see port())
  bool waitForDebugger = false;  // hold the target until a debugger attaches and resumes it
};

class GdbServer {
 public:
  // Binds 127.0.0.1 only; throws std::runtime_error when the port cannot be had.
  GdbServer(DebugTarget& target, ServerOptions options);
  ~GdbServer();
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }
  bool attached() const { return client_ >= 0; }

  // Runs the target for up to `slice` as the debugger allows. Returns early when a signal
  // interrupts a wait, so that the caller can look at its flags. Returns false once the
  // debugger has killed the target.
  bool runSlice(std::uint64_t slice);
  // The program ended (its exit status) while no debugger was there to hear it.
  std::optional<int> exitedAlone() const { return exitedAlone_; }

 private:
  void acceptPending();
  bool waitForClient();
  void adopt(int client);
  void drop();
  // Whether the attached client is still there once what it sent before it went is served.
  bool clientStaysAfterDraining();
  void setHalted(bool halted);
  void control(RunControl control);
  // Serves packets while the target is halted; false when the wait was interrupted.
  bool serveHalted();
  bool readClient(bool block);
  void consume(std::string_view bytes);
  void process(const Incoming& incoming);
  void act(const Outcome& outcome);
  void stopped(const StopEvent& stop);
  void send(const std::string& payload);
  void sendRaw(const std::string& bytes);

  DebugTarget& target_;
  ServerOptions options_;
  int listener_ = -1;
  int client_ = -1;
  std::uint16_t port_ = 0;
  bool halted_ = false;
  bool awaitingStop_ = false;  // the debugger resumed the target and waits for its stop reply
  bool killed_ = false;
  bool everResumed_ = false;
  bool parkedAlone_ = false;  // stopped with no debugger attached: wait for one
  std::optional<int> exitedAlone_;
  std::optional<Resume> pendingResume_;
  std::unique_ptr<Session> session_;
  PacketReader reader_{kMaxPacket};
  std::vector<Incoming> incoming_;
  std::string lastSent_;
};

}  // namespace sim::gdb
