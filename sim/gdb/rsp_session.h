// The commands of the GDB remote serial protocol that gdb uses with a Cortex-M target,
// answered against a DebugTarget. One packet in, one outcome out: a reply to send, or a
// resume whose stop reply comes when the target stops.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "debug_target.h"
#include "probe_commands.h"

namespace sim::gdb {

inline constexpr std::size_t kMaxPacket = 0x4000;  // what qSupported offers as PacketSize

struct Outcome {
  enum class Action { Reply, Resume, Detach, Kill };
  Action action = Action::Reply;
  std::string reply;  // sent for Reply and Detach (and a vKill), before the action
  Resume how = Resume::Continue;
  RunControl control = RunControl::Keep;  // a monitor command's halt or run, after the reply
};

class Session {
 public:
  explicit Session(DebugTarget& target) : target_(target) {}

  Outcome handle(std::string_view packet);

  // The server tells the session where the target stopped, for `?` and `monitor cause`.
  void noteStop(const StopEvent& stop) { lastStop_ = stop; }
  // The server tells the session whether the target runs with no debugger waiting on it.
  void noteRunning(bool running) { running_ = running; }
  static std::string stopReply(const StopEvent& stop);
  // Set once QStartNoAckMode has been answered: neither side sends '+' any more.
  bool noAckMode() const { return noAck_; }

 private:
  std::string supported() const;
  std::string readFeatures(std::string_view annex);
  std::string readMemoryMap(std::string_view annex);
  std::optional<MemoryRegion> flashRegion(std::uint64_t address, std::uint64_t length) const;
  std::string eraseFlash(std::string_view args);
  std::string writeFlash(std::string_view args);
  std::string readAllRegisters();
  std::string writeAllRegisters(std::string_view hex);
  std::string readOneRegister(std::string_view args);
  std::string writeOneRegister(std::string_view args);
  std::string readMemory(std::string_view args);
  std::string writeMemory(std::string_view args, bool binary);
  std::string point(std::string_view args, bool insert);
  Outcome resume(std::string_view args, Resume how);
  Outcome vCont(std::string_view actions);
  Outcome reverse(std::string_view args);
  Outcome monitor(std::string_view hexCommand);

  DebugTarget& target_;
  StopEvent lastStop_;
  bool noAck_ = false;
  bool running_ = false;
};

}  // namespace sim::gdb
