#include "semihosting.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "memory_map.h"

namespace sim {
namespace {

// Operation numbers of the semihosting interface.
enum Operation : std::uint32_t {
  kOpen = 0x01,
  kClose = 0x02,
  kWriteC = 0x03,
  kWrite0 = 0x04,
  kWrite = 0x05,
  kIsTty = 0x09,
  kClock = 0x10,
  kErrno = 0x13,
  kHeapInfo = 0x16,
  kExit = 0x18,
  kExitExtended = 0x20,
  kElapsed = 0x30,
  kTickFreq = 0x31,
};

constexpr std::uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
constexpr std::uint32_t kFailed = ~std::uint32_t{0};
constexpr int kStdin = 0, kStdout = 1, kStderr = 2;
constexpr std::uint64_t kCentisecond = kSystemClockHz / 100;
constexpr std::uint32_t kLongestString = 64 * 1024;  // a missing terminator ends here
constexpr std::uint32_t kLongestWrite = 1024 * 1024;
// ":tt" opened for reading is stdin, for writing stdout, for appending stderr.
constexpr std::uint32_t kFirstWriteMode = 4, kFirstAppendMode = 8, kModes = 12;

bool isConsole(std::uint32_t handle) { return handle <= static_cast<std::uint32_t>(kStderr); }

}  // namespace

Semihosting::Semihosting(Bus& bus, const VirtualClock& clock, Output output)
    : bus_(bus), clock_(clock), output_(std::move(output)) {}

std::uint32_t Semihosting::word(std::uint32_t address) { return bus_.peekWord(address).value_or(0); }

// A length beyond kLongestWrite is a corrupt block, not a name or a message: it is cut there.
std::string Semihosting::bytes(std::uint32_t address, std::uint32_t length) {
  std::string text(std::min(length, kLongestWrite), '\0');
  text.resize(bus_.peek(address, {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}));
  return text;
}

std::string Semihosting::string(std::uint32_t address) {
  std::string text;
  for (std::uint32_t i = 0; i < kLongestString; ++i) {
    const std::string next = bytes(address + i, 1);
    if (next.empty() || next[0] == '\0') break;
    text += next;
  }
  return text;
}

bool Semihosting::store(std::uint32_t address, std::uint32_t value) {
  std::uint8_t raw[4];
  std::memcpy(raw, &value, sizeof raw);
  return bus_.poke(address, raw);
}

Semihosting::Outcome Semihosting::fail(int error) {
  errno_ = error;
  return {kFailed, std::nullopt};
}

Semihosting::Outcome Semihosting::call(std::uint32_t operation, std::uint32_t parameter) {
  switch (operation) {
    case kOpen: return open(parameter);
    case kClose:
    case kIsTty: return isConsole(parameter) ? Outcome{operation == kIsTty ? 1u : 0u, std::nullopt} : fail(EBADF);
    case kWriteC: output_(kStdout, bytes(parameter, 1)); return {0, std::nullopt};
    case kWrite0: output_(kStdout, string(parameter)); return {0, std::nullopt};
    case kWrite: return write(parameter);
    case kClock: return {static_cast<std::uint32_t>(clock_.now() / kCentisecond), std::nullopt};
    case kErrno: return {static_cast<std::uint32_t>(errno_), std::nullopt};
    case kHeapInfo: return heapInfo(parameter);
    case kExit: return {0, parameter == kApplicationExit ? 0 : 1};
    case kExitExtended: return exitExtended(parameter);
    case kElapsed: return elapsed(parameter);
    case kTickFreq: return {static_cast<std::uint32_t>(kSystemClockHz), std::nullopt};
    default: break;
  }
  ++unsupported_[operation];
  return fail(ENOSYS);
}

// Block: name, mode, name length. Only the console (":tt") is there to open.
Semihosting::Outcome Semihosting::open(std::uint32_t block) {
  const std::string name = bytes(word(block), word(block + 8));
  const std::uint32_t mode = word(block + 4);
  if (name != ":tt" || mode >= kModes) return fail(ENOENT);
  const int handle = mode < kFirstWriteMode ? kStdin : mode < kFirstAppendMode ? kStdout : kStderr;
  return {static_cast<std::uint32_t>(handle), std::nullopt};
}

// Block: handle, buffer, length. Returns how many bytes were not written.
Semihosting::Outcome Semihosting::write(std::uint32_t block) {
  const std::uint32_t handle = word(block);
  const std::uint32_t length = word(block + 8);
  if (handle != kStdout && handle != kStderr) {
    errno_ = EBADF;
    return {length, std::nullopt};
  }
  const std::string text = bytes(word(block + 4), length);
  output_(static_cast<int>(handle), text);
  return {length - static_cast<std::uint32_t>(text.size()), std::nullopt};
}

// The 64-bit tick count (one tick a CPU cycle) into the two words at `block`, low word first.
Semihosting::Outcome Semihosting::elapsed(std::uint32_t block) {
  const Cycle now = clock_.now();
  if (!store(block, static_cast<std::uint32_t>(now)) || !store(block + 4, static_cast<std::uint32_t>(now >> 32)))
    return fail(EFAULT);
  return {0, std::nullopt};
}

// Heap base and limit, stack base and limit, all zero: the image's start-up keeps its own.
Semihosting::Outcome Semihosting::heapInfo(std::uint32_t block) {
  const std::uint32_t area = word(block);
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (!store(area + 4 * i, 0)) return fail(EFAULT);
  }
  return {0, std::nullopt};
}

// Block: reason, subcode. An application exit reports the subcode as its status.
Semihosting::Outcome Semihosting::exitExtended(std::uint32_t block) {
  const std::uint32_t reason = word(block);
  return {0, reason == kApplicationExit ? static_cast<int>(word(block + 4)) : 1};
}

}  // namespace sim
