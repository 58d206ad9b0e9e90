#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace sim::gdb {
namespace {

constexpr std::size_t kReadChunk = 4096;

std::runtime_error socketError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

GdbServer::GdbServer(DebugTarget& target, ServerOptions options) : target_(target), options_(options) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw socketError("gdb server socket");
  const int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0) {
    const auto error = socketError("gdb server cannot listen on 127.0.0.1:" + std::to_string(options.port));
    close(listener_);
    throw error;
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
  if (client_ >= 0) close(client_);
  close(listener_);
}

bool GdbServer::runSlice(std::uint64_t slice) {
  if (killed_) return false;
  acceptPending();
  const bool mustWait = (options_.waitForDebugger && !everResumed_) || parkedAlone_;
  if (client_ < 0 && mustWait && !waitForClient()) return true;
  if (client_ >= 0 && halted_ && !serveHalted()) return !killed_;
  if (killed_) return false;
  if (client_ < 0 && mustWait) return true;
  if (const auto stop = target_.resume(Resume::Continue, slice)) {
    stopped(*stop);
  } else if (client_ >= 0) {
    readClient(false);  // the interrupt byte, or a debugger that went away
  }
  return !killed_;
}

void GdbServer::acceptPending() {
  for (;;) {
    const int incoming = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (incoming < 0) return;
    if (client_ >= 0 && clientStaysAfterDraining()) {
      close(incoming);  // one debugger at a time
      continue;
    }
    adopt(incoming);
  }
}

// A debugger that closed its connection just before the next one connected may not have been
// read to its end yet: it is, before the newcomer is turned away for it.
bool GdbServer::clientStaysAfterDraining() {
  char buffer[kReadChunk];
  while (client_ >= 0) {
    const ssize_t count = recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (count == 0) {
      drop();
      break;
    }
    consume(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  return false;
}

bool GdbServer::waitForClient() {
  pollfd listening{listener_, POLLIN, 0};
  if (poll(&listening, 1, -1) < 0) return false;
  acceptPending();
  return client_ >= 0;
}

void GdbServer::adopt(int client) {
  const int yes = 1;
  // Every exchange is one small packet each way: waiting to coalesce would only add latency.
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  client_ = client;
  session_ = std::make_unique<Session>(target_);
  session_->noteStop(target_.haltReason());
  reader_ = PacketReader(kMaxPacket);
  lastSent_.clear();
  awaitingStop_ = false;
  setHalted(true);  // attaching halts the target, as a debug probe does
  parkedAlone_ = false;
}

void GdbServer::drop() {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  session_.reset();
  target_.clearBreakpointsAndWatchpoints();
  halted_ = false;
  awaitingStop_ = false;
  target_.runStateChanged(RunState::Detached);
}

void GdbServer::setHalted(bool halted) {
  halted_ = halted;
  if (session_) session_->noteRunning(!halted);
  target_.runStateChanged(halted ? RunState::Halted : RunState::Running);
}

// A monitor command's halt or run: the debugger waits for no stop reply from either.
void GdbServer::control(RunControl control) {
  switch (control) {
    case RunControl::Keep: return;
    case RunControl::Halt:
      if (!halted_) setHalted(true);
      break;
    case RunControl::Run:
      everResumed_ = true;
      setHalted(false);
      break;
  }
  awaitingStop_ = false;
}

bool GdbServer::serveHalted() {
  while (client_ >= 0 && halted_ && !killed_) {
    if (!readClient(true)) return false;
  }
  return true;
}

bool GdbServer::readClient(bool block) {
  pollfd fds[] = {{client_, POLLIN, 0}, {listener_, POLLIN, 0}};
  const int ready = poll(fds, 2, block ? -1 : 0);
  if (ready < 0) return errno != EINTR;
  if ((fds[1].revents & POLLIN) != 0) acceptPending();
  if (fds[0].revents == 0) return true;
  char buffer[kReadChunk];
  const ssize_t count = recv(client_, buffer, sizeof buffer, 0);
  if (count <= 0) {
    drop();  // the run goes on without its debugger
    return true;
  }
  consume(std::string_view(buffer, static_cast<std::size_t>(count)));
  return true;
}

void GdbServer::consume(std::string_view bytes) {
  incoming_.clear();
  reader_.feed(bytes, incoming_);
  for (const Incoming& item : incoming_) {
    if (client_ < 0) break;
    process(item);
  }
}

void GdbServer::process(const Incoming& incoming) {
  const bool acks = !session_->noAckMode();
  switch (incoming.kind) {
    case Incoming::Kind::Packet:
      if (acks) sendRaw("+");
      if (client_ >= 0) act(session_->handle(incoming.payload));
      break;
    case Incoming::Kind::BadChecksum:
      if (acks) sendRaw("-");
      break;
    case Incoming::Kind::Overlong:
      if (acks) sendRaw("+");
      send("E01");  // the checksum held, so the debugger waits for an answer
      break;
    case Incoming::Kind::Nack:
      if (!lastSent_.empty()) sendRaw(lastSent_);
      break;
    case Incoming::Kind::Interrupt:
      if (!halted_) stopped(StopEvent{kSigInt, std::nullopt, {}});
      break;
    case Incoming::Kind::Ack:
      break;
  }
}

void GdbServer::act(const Outcome& outcome) {
  switch (outcome.action) {
    case Outcome::Action::Reply:
      send(outcome.reply);
      control(outcome.control);
      break;
    case Outcome::Action::Resume:
      everResumed_ = true;
      awaitingStop_ = true;
      if (outcome.how == Resume::Continue) {
        setHalted(false);
      } else if (const auto stop = target_.resume(outcome.how, ~std::uint64_t{0})) {
        stopped(*stop);
      } else {
        setHalted(false);  // the step left the target running: its stop is reported when it comes
      }
      break;
    case Outcome::Action::Detach:
      send(outcome.reply);
      everResumed_ = true;
      drop();
      break;
    case Outcome::Action::Kill:
      if (!outcome.reply.empty()) send(outcome.reply);
      drop();
      killed_ = true;
      break;
  }
}

void GdbServer::stopped(const StopEvent& stop) {
  if (client_ < 0 && stop.exitStatus) {
    exitedAlone_ = stop.exitStatus;
    return;
  }
  if (client_ < 0) {
    parkedAlone_ = true;
    std::fprintf(stderr, "%s; waiting for a debugger on 127.0.0.1:%u\n", stop.cause.c_str(), port_);
    return;
  }
  session_->noteStop(stop);
  setHalted(true);
  // Running after a monitor command, the target halts without a word to a debugger that
  // waits for nothing.
  if (std::exchange(awaitingStop_, false)) send(Session::stopReply(stop));
}

void GdbServer::send(const std::string& payload) {
  lastSent_ = framePacket(payload);
  sendRaw(lastSent_);
}

void GdbServer::sendRaw(const std::string& bytes) {
  std::size_t sent = 0;
  while (client_ >= 0 && sent < bytes.size()) {
    const ssize_t count = ::send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      drop();
      return;
    }
    sent += static_cast<std::size_t>(count);
  }
}

}  // namespace sim::gdb
