#include "probe_commands.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim::gdb {
namespace {

// A display beyond this is refused rather than sent as one reply that outgrows a packet.
constexpr std::uint64_t kMostDisplayedBytes = 4096;
constexpr unsigned kBytesPerLine = 32;  // a display line of 8 words, 16 halfwords or 32 bytes
constexpr std::uint32_t kIpsrMask = 0x1FF;
constexpr std::uint32_t kControlNpriv = 1u << 0, kControlSpsel = 1u << 1;
constexpr unsigned kFirstInterruptException = 16;

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> list;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t begin = line.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
    list.push_back(line.substr(begin, end - begin));
    at = end;
  }
  return list;
}

// As the probe reads numbers: 0x for hex, a leading 0 for octal, decimal otherwise.
std::optional<std::uint64_t> number(std::string_view word) {
  const std::string text(word);
  char* end = nullptr;
  if (text.empty() || text[0] == '-') return std::nullopt;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return value;
}

template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char line[160];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

std::string exceptionName(unsigned exception) {
  static constexpr std::array<const char*, kFirstInterruptException> kNames = {
      "",         "Reset",    "NMI",    "HardFault",    "MemManage", "BusFault", "UsageFault", "SecureFault",
      "RESERVED", "RESERVED", "RESERVED", "SVCall", "DebugMonitor", "RESERVED",  "PendSV",   "SysTick"};
  if (exception < kNames.size()) return kNames[exception];
  return format("External Interrupt(%u)", exception - kFirstInterruptException);
}

// The registers as the probe lists them: its names and numbers (the gaps are registers of
// other M-profile cores), the width each really has.
struct ProbeRegister {
  RegisterId id;
  const char* name;
  unsigned number;
  unsigned bits;
};
constexpr unsigned kFirstDouble = 42;
constexpr auto kProbeRegisters = [] {
  constexpr const char* kCore[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                   "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  constexpr const char* kDoubles[] = {"d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                      "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};
  std::array<ProbeRegister, 16 + 7 + 16 + 1> table{};
  std::size_t i = 0;
  for (unsigned r = 0; r < 16; ++r) table[i++] = {static_cast<RegisterId>(r), kCore[r], r, 32};
  table[i++] = {RegisterId::Xpsr, "xPSR", 16, 32};
  table[i++] = {RegisterId::Msp, "msp", 17, 32};
  table[i++] = {RegisterId::Psp, "psp", 18, 32};
  table[i++] = {RegisterId::Primask, "primask", 20, 1};
  table[i++] = {RegisterId::Basepri, "basepri", 21, 8};
  table[i++] = {RegisterId::Faultmask, "faultmask", 22, 1};
  table[i++] = {RegisterId::Control, "control", 23, 3};
  for (unsigned r = 0; r < 16; ++r)
    table[i++] = {static_cast<RegisterId>(static_cast<unsigned>(RegisterId::D0) + r), kDoubles[r], kFirstDouble + r, 64};
  table[i++] = {RegisterId::Fpscr, "fpscr", kFirstDouble + 16, 32};
  return table;
}();

const ProbeRegister* findRegister(std::string_view word) {
  const auto byNumber = number(word);
  for (const ProbeRegister& reg : kProbeRegisters) {
    if (word == reg.name || (byNumber && *byNumber == reg.number)) return &reg;
  }
  return nullptr;
}

std::uint64_t widthMask(unsigned bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// Whole bytes of hex, as the probe prints a register of any width.
std::string registerValue(DebugTarget& target, const ProbeRegister& reg) {
  const unsigned digits = (reg.bits + 7) / 8 * 2;
  return format("0x%0*" PRIx64, static_cast<int>(digits), target.readRegister(reg.id) & widthMask(reg.bits));
}

std::string registerLine(DebugTarget& target, const ProbeRegister& reg) {
  return format("%s (/%u): %s\n", reg.name, reg.bits, registerValue(target, reg).c_str());
}

std::string registerCommand(DebugTarget& target, const std::vector<std::string_view>& args) {
  if (args.size() == 1) {
    std::string text = "===== arm v7m registers\n";
    for (const ProbeRegister& reg : kProbeRegisters) text += format("(%u) ", reg.number) + registerLine(target, reg);
    return text;
  }
  const ProbeRegister* reg = findRegister(args[1]);
  if (reg == nullptr) return "register " + std::string(args[1]) + " not found in current target\n";
  if (args.size() > 2) {
    const auto value = number(args[2]);
    if (!value) return "usage: reg [(register_number|register_name) [value]]\n";
    target.writeRegister(reg->id, *value & widthMask(reg->bits));
  }
  return registerLine(target, *reg);
}

// "mdw ['phys'] ADDRESS [COUNT]": lines of 32 bytes, each value followed by a space.
std::string displayCommand(DebugTarget& target, std::vector<std::string_view> args, unsigned size) {
  if (args.size() > 1 && args[1] == "phys") args.erase(args.begin() + 1);  // no MMU: one address space
  const std::string usage = "usage: " + std::string(args[0]) + " ['phys'] address [count]\n";
  if (args.size() < 2 || args.size() > 3) return usage;
  const auto address = number(args[1]);
  const auto count = args.size() == 3 ? number(args[2]) : std::optional<std::uint64_t>(1);
  if (!address || !count || *address > UINT32_MAX || *count == 0) return usage;
  if (*count * size > kMostDisplayedBytes) return format("at most %" PRIu64 " bytes at a time\n", kMostDisplayedBytes);
  std::vector<std::uint8_t> bytes(*count * size);
  const auto start = static_cast<std::uint32_t>(*address);
  if (target.readMemory(start, bytes) != bytes.size()) return format("Failed to read memory at 0x%08x\n", start);
  std::string text;
  const unsigned perLine = kBytesPerLine / size;
  for (std::uint64_t i = 0; i < *count; ++i) {
    if (i % perLine == 0) text += format("0x%08" PRIx64 ": ", *address + i * size);
    std::uint64_t value = 0;
    for (unsigned b = 0; b < size; ++b) value |= std::uint64_t{bytes[i * size + b]} << (8 * b);
    text += format("%0*" PRIx64 " ", static_cast<int>(size * 2), value);
    if (i % perLine == perLine - 1 || i + 1 == *count) text += "\n";
  }
  return text;
}

// "mww ['phys'] ADDRESS VALUE [COUNT]": COUNT copies of VALUE from ADDRESS up; no output.
std::string writeCommand(DebugTarget& target, std::vector<std::string_view> args, unsigned size) {
  if (args.size() > 1 && args[1] == "phys") args.erase(args.begin() + 1);
  const std::string usage = "usage: " + std::string(args[0]) + " ['phys'] address value [count]\n";
  if (args.size() < 3 || args.size() > 4) return usage;
  const auto address = number(args[1]);
  const auto value = number(args[2]);
  const auto count = args.size() == 4 ? number(args[3]) : std::optional<std::uint64_t>(1);
  if (!address || !value || !count || *address > UINT32_MAX || *value > widthMask(size * 8) ||
      *count * size > kMostDisplayedBytes)
    return usage;
  std::vector<std::uint8_t> bytes(*count * size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(*value >> (8 * (i % size)));
  const auto start = static_cast<std::uint32_t>(*address);
  if (!bytes.empty() && !target.writeMemory(start, bytes)) return format("Failed to write memory at 0x%08x\n", start);
  return {};
}

std::optional<ProbeReply> resetCommand(DebugTarget& target, const std::vector<std::string_view>& args) {
  const std::string_view mode = args.size() > 1 ? args[1] : "run";
  // There is no reset-init script for this board: init stops where halt does.
  if (args.size() > 2 || (mode != "run" && mode != "halt" && mode != "init"))
    return ProbeReply{"usage: reset [run|halt|init]\n"};
  const bool halt = mode != "run";
  const std::string note = target.resetBoard(halt);
  if (!halt) return ProbeReply{note, RunControl::Run};
  return ProbeReply{haltedMessage(target) + note, RunControl::Halt};
}

std::optional<ProbeReply> resumeCommand(DebugTarget& target, const std::vector<std::string_view>& args) {
  if (args.size() > 2) return ProbeReply{"usage: resume [address]\n"};
  if (args.size() == 2) {
    const auto address = number(args[1]);
    if (!address || *address > UINT32_MAX) return ProbeReply{"usage: resume [address]\n"};
    target.writeRegister(RegisterId::Pc, *address);
  }
  return ProbeReply{{}, RunControl::Run};
}

}  // namespace

std::string haltedMessage(DebugTarget& target) {
  const auto xpsr = static_cast<std::uint32_t>(target.readRegister(RegisterId::Xpsr));
  const auto control = static_cast<std::uint32_t>(target.readRegister(RegisterId::Control));
  const unsigned exception = xpsr & kIpsrMask;
  const char* mode = exception != 0 ? "Handler" : (control & kControlNpriv) != 0 ? "Thread (User)" : "Thread";
  return format("[%s] halted due to debug-request, current mode: %s %s\nxPSR: %#8.8x pc: %#8.8x %csp: %#8.8x\n",
                target.name().c_str(), mode, exceptionName(exception).c_str(), xpsr,
                static_cast<std::uint32_t>(target.readRegister(RegisterId::Pc)),
                (control & kControlSpsel) != 0 ? 'p' : 'm',
                static_cast<std::uint32_t>(target.readRegister(RegisterId::Sp)));
}

std::optional<ProbeReply> probeCommand(DebugTarget& target, std::string_view line, bool running) {
  const std::vector<std::string_view> args = words(line);
  if (args.empty()) return std::nullopt;
  const std::string_view verb = args[0];
  if (verb == "reset") return resetCommand(target, args);
  if (verb == "resume") return resumeCommand(target, args);
  if (verb == "halt" && args.size() == 1)
    return running ? ProbeReply{haltedMessage(target), RunControl::Halt} : ProbeReply{};
  if (verb == "reg") return ProbeReply{registerCommand(target, args)};
  static constexpr std::pair<std::string_view, unsigned> kSizes[] = {{"w", 4}, {"h", 2}, {"b", 1}};
  for (const auto& [suffix, size] : kSizes) {
    if (verb == "md" + std::string(suffix)) return ProbeReply{displayCommand(target, args, size)};
    if (verb == "mw" + std::string(suffix)) return ProbeReply{writeCommand(target, args, size)};
  }
  return std::nullopt;
}

}  // namespace sim::gdb
