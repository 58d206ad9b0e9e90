#include "semihosting.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

std::string operationName(std::uint32_t operation) {
  const char* name = "";
  switch (operation) {
    case kOpen: name = "SYS_OPEN"; break;
    case kWriteC: name = "SYS_WRITEC"; break;
    case kWrite0: name = "SYS_WRITE0"; break;
    case kWrite: name = "SYS_WRITE"; break;
    case kHeapInfo: name = "SYS_HEAPINFO"; break;
    case kExitExtended: name = "SYS_EXIT_EXTENDED"; break;
    case kElapsed: name = "SYS_ELAPSED"; break;
    default: name = "operation"; break;
  }
  char number[16];
  std::snprintf(number, sizeof number, " (0x%02X)", operation);
  return name + std::string(number);
}

bool isConsole(std::uint32_t handle) { return handle <= static_cast<std::uint32_t>(kStderr); }

}  // namespace

Semihosting::Semihosting(Bus& bus, const VirtualClock& clock, Output output)
    : bus_(bus), clock_(clock), output_(std::move(output)) {}

template <std::size_t N>
std::optional<std::array<std::uint32_t, N>> Semihosting::block(std::uint32_t address) {
  std::array<std::uint32_t, N> words{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(4 * i);
    const auto value = at >= address ? bus_.peekWord(at) : std::nullopt;  // no wrap past the top
    if (!value) {
      unreadable(address, at);
      return std::nullopt;
    }
    words[i] = *value;
  }
  return words;
}

Semihosting::Outcome Semihosting::unreadable(std::uint32_t block, std::uint32_t at) {
  return blockFault(block, at, "read");
}

Semihosting::Outcome Semihosting::blockFault(std::uint32_t block, std::uint32_t at, const char* access) {
  fault_ = "semihosting " + operationName(operation_) + ": its parameter block at " + memory::hex(block) +
           " cannot be " + access + " (at " + memory::hex(at) + ")";
  return {kFailed};
}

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
  return {kFailed};
}

Semihosting::Outcome Semihosting::call(std::uint32_t operation, std::uint32_t parameter) {
  operation_ = operation;
  fault_.reset();
  const Outcome outcome = answer(operation, parameter);
  if (fault_) return {kFailed, std::nullopt, std::move(fault_)};
  return outcome;
}

Semihosting::Outcome Semihosting::answer(std::uint32_t operation, std::uint32_t parameter) {
  switch (operation) {
    case kOpen: return open(parameter);
    case kClose:
    case kIsTty: return isConsole(parameter) ? Outcome{operation == kIsTty ? 1u : 0u} : fail(EBADF);
    case kWriteC: return writeCharacters(parameter, false);
    case kWrite0: return writeCharacters(parameter, true);
    case kWrite: return write(parameter);
    case kClock: return {static_cast<std::uint32_t>(clock_.now() / kCentisecond)};
    case kErrno: return {static_cast<std::uint32_t>(errno_)};
    case kHeapInfo: return heapInfo(parameter);
    // The parameter is the reason itself (AArch32): no block to read.
    case kExit: return {0, parameter == kApplicationExit ? 0 : 1};
    case kExitExtended: return exitExtended(parameter);
    case kElapsed: return elapsed(parameter);
    case kTickFreq: return {static_cast<std::uint32_t>(kSystemClockHz)};
    default: break;
  }
  ++unsupported_[operation];
  return fail(ENOSYS);
}

int Semihosting::exitStatusOf(std::uint32_t subcode) {
  constexpr std::uint32_t kStatusBits = 0xFF;
  const auto status = static_cast<int>(subcode & kStatusBits);
  return status == 0 && subcode != 0 ? 1 : status;
}

// The character, or the string up to its terminator; a string that runs into a hole ends there.
Semihosting::Outcome Semihosting::writeCharacters(std::uint32_t address, bool toTerminator) {
  const std::string first = bytes(address, 1);
  if (first.empty()) return unreadable(address, address);
  output_(kStdout, toTerminator ? string(address) : first);
  return {0};
}

// Block: name, mode, name length. Only the console (":tt") is there to open.
Semihosting::Outcome Semihosting::open(std::uint32_t address) {
  const auto words = block<3>(address);
  if (!words) return {kFailed};
  const auto [nameAddress, mode, length] = *words;
  if (bytes(nameAddress, length) != ":tt" || mode >= kModes) return fail(ENOENT);
  const int handle = mode < kFirstWriteMode ? kStdin : mode < kFirstAppendMode ? kStdout : kStderr;
  return {static_cast<std::uint32_t>(handle)};
}

// Block: handle, buffer, length. Returns how many bytes were not written.
Semihosting::Outcome Semihosting::write(std::uint32_t address) {
  const auto words = block<3>(address);
  if (!words) return {kFailed};
  const auto [handle, buffer, length] = *words;
  if (handle != kStdout && handle != kStderr) {
    errno_ = EBADF;
    return {length};
  }
  const std::string text = bytes(buffer, length);
  output_(static_cast<int>(handle), text);
  return {length - static_cast<std::uint32_t>(text.size())};
}

// The 64-bit tick count (one tick a CPU cycle) into the two words at `block`, low word first.
Semihosting::Outcome Semihosting::elapsed(std::uint32_t address) {
  const Cycle now = clock_.now();
  if (!store(address, static_cast<std::uint32_t>(now))) return blockFault(address, address, "written");
  if (!store(address + 4, static_cast<std::uint32_t>(now >> 32))) return blockFault(address, address + 4, "written");
  return {0};
}

// Heap base and limit, stack base and limit, all zero: the image's start-up keeps its own.
Semihosting::Outcome Semihosting::heapInfo(std::uint32_t address) {
  const auto area = block<1>(address);
  if (!area) return {kFailed};
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t at = (*area)[0] + 4 * i;
    if (!store(at, 0)) return blockFault((*area)[0], at, "written");
  }
  return {0};
}

// Block: reason, subcode. An application exit reports the subcode as its status.
Semihosting::Outcome Semihosting::exitExtended(std::uint32_t address) {
  const auto words = block<2>(address);
  if (!words) return {kFailed};
  const auto [reason, subcode] = *words;
  return {0, reason == kApplicationExit ? exitStatusOf(subcode) : 1};
}

}  // namespace sim
