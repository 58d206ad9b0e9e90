#include "rsp_session.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "rsp_packet.h"

namespace sim::gdb {
namespace {

const std::string kOk = "OK";
const std::string kBadRequest = "E01";
const std::string kBadAddress = "E0e";  // EFAULT
const std::string kUnsupported;         // the empty reply

constexpr std::string_view kFeaturesPrefix = "qXfer:features:read:";
constexpr std::uint32_t kThreadId = 1;

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "ADDR,LENGTH" (what follows up to an optional ':' or end).
struct Range {
  std::uint32_t address;
  std::uint64_t length;
};
std::optional<Range> parseRange(std::string_view text) {
  const auto comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const auto address = parseHexNumber(text.substr(0, comma));
  const auto length = parseHexNumber(text.substr(comma + 1));
  if (!address || !length || *address > UINT32_MAX) return std::nullopt;
  return Range{static_cast<std::uint32_t>(*address), *length};
}

std::size_t registerBytes(const RegisterInfo& reg) { return reg.bits / 8; }

}  // namespace

std::string Session::stopReply(const StopEvent& stop) {
  if (stop.exitStatus) {
    char exited[4];
    std::snprintf(exited, sizeof exited, "W%02x", static_cast<unsigned>(*stop.exitStatus) & 0xFF);
    return exited;
  }
  char head[4];
  std::snprintf(head, sizeof head, "T%02x", static_cast<unsigned>(stop.signal) & 0xFF);
  std::string reply = head;
  if (stop.watch) {
    static constexpr std::string_view kNames[] = {"watch", "rwatch", "awatch"};
    char address[9];
    std::snprintf(address, sizeof address, "%x", stop.watch->address);
    reply += std::string(kNames[static_cast<int>(stop.watch->kind)]) + ":" + address + ";";
  }
  return reply + "thread:1;";
}

Outcome Session::handle(std::string_view packet) {
  const auto reply = [](std::string text) { return Outcome{Outcome::Action::Reply, std::move(text), {}}; };
  if (packet.empty()) return reply(kUnsupported);
  const std::string_view args = packet.substr(1);
  switch (packet.front()) {
    case '?': return reply(stopReply(lastStop_));
    case 'g': return reply(readAllRegisters());
    case 'G': return reply(writeAllRegisters(args));
    case 'p': return reply(readOneRegister(args));
    case 'P': return reply(writeOneRegister(args));
    case 'm': return reply(readMemory(args));
    case 'M': return reply(writeMemory(args, false));
    case 'X': return reply(writeMemory(args, true));
    case 'Z': return reply(point(args, true));
    case 'z': return reply(point(args, false));
    case 'c': return resume(args, Resume::Continue);
    case 's': return resume(args, Resume::Step);
    // A signal to deliver means nothing to a bare-metal core: resume as without one.
    case 'C': return resume({}, Resume::Continue);
    case 'S': return resume({}, Resume::Step);
    case 'D': return {Outcome::Action::Detach, kOk, {}};
    case 'k': return {Outcome::Action::Kill, {}, {}};
    case 'H': return reply(kOk);  // one thread: any thread selection is that one
    case 'T': return reply(args == "1" || args == "-1" ? kOk : kBadRequest);
    default: break;
  }
  if (startsWith(packet, "vCont")) return vCont(packet.substr(5));
  if (startsWith(packet, "vKill")) return {Outcome::Action::Kill, kOk, {}};
  if (startsWith(packet, "qSupported")) return reply(supported());
  if (startsWith(packet, kFeaturesPrefix)) return reply(readFeatures(packet.substr(kFeaturesPrefix.size())));
  if (startsWith(packet, "qRcmd,")) return reply(monitor(packet.substr(6)));
  if (packet == "QStartNoAckMode") {
    noAck_ = true;
    return reply(kOk);
  }
  if (packet == "qAttached" || startsWith(packet, "qAttached:")) return reply("1");
  if (packet == "qC") return reply("QC1");
  if (packet == "qfThreadInfo") return reply("m1");
  if (packet == "qsThreadInfo") return reply("l");
  if (startsWith(packet, "qSymbol")) return reply(kOk);
  return reply(kUnsupported);
}

std::string Session::supported() const {
  char size[32];
  std::snprintf(size, sizeof size, "PacketSize=%zx", kMaxPacket);
  return std::string(size) + ";qXfer:features:read+;QStartNoAckMode+;vContSupported+";
}

// "target.xml:OFFSET,LENGTH" → 'm' and a chunk while more follows, 'l' and the last one.
std::string Session::readFeatures(std::string_view annex) {
  constexpr std::string_view kAnnex = "target.xml:";
  if (!startsWith(annex, kAnnex)) return "E00";
  const auto range = parseRange(annex.substr(kAnnex.size()));
  if (!range) return kBadRequest;
  const std::string& xml = targetXml();
  if (range->address > xml.size()) return kBadRequest;
  const std::size_t length = std::min<std::uint64_t>({range->length, kMaxPacket / 2, xml.size() - range->address});
  const bool last = range->address + length >= xml.size();
  return (last ? "l" : "m") + xml.substr(range->address, length);
}

std::string Session::readAllRegisters() {
  std::string hex;
  for (const RegisterInfo& reg : registers()) hex += littleEndianHex(target_.readRegister(reg.id), registerBytes(reg));
  return hex;
}

std::string Session::writeAllRegisters(std::string_view hex) {
  std::size_t offset = 0;
  std::vector<std::pair<RegisterId, std::uint64_t>> values;
  for (const RegisterInfo& reg : registers()) {
    const std::size_t digits = registerBytes(reg) * 2;
    if (offset + digits > hex.size()) break;  // a short G leaves the rest as they are
    const auto value = parseLittleEndianHex(hex.substr(offset, digits));
    if (!value) return kBadRequest;
    values.emplace_back(reg.id, *value);
    offset += digits;
  }
  if (offset != hex.size()) return kBadRequest;
  for (const auto& [id, value] : values) target_.writeRegister(id, value);
  return kOk;
}

std::string Session::readOneRegister(std::string_view args) {
  const auto number = parseHexNumber(args);
  const RegisterInfo* reg = number ? registerByNumber(static_cast<unsigned>(*number)) : nullptr;
  if (reg == nullptr) return kBadRequest;
  return littleEndianHex(target_.readRegister(reg->id), registerBytes(*reg));
}

std::string Session::writeOneRegister(std::string_view args) {
  const auto equals = args.find('=');
  if (equals == std::string_view::npos) return kBadRequest;
  const auto number = parseHexNumber(args.substr(0, equals));
  const RegisterInfo* reg = number ? registerByNumber(static_cast<unsigned>(*number)) : nullptr;
  const std::string_view hex = args.substr(equals + 1);
  if (reg == nullptr || hex.size() != registerBytes(*reg) * 2) return kBadRequest;
  const auto value = parseLittleEndianHex(hex);
  if (!value) return kBadRequest;
  target_.writeRegister(reg->id, *value);
  return kOk;
}

std::string Session::readMemory(std::string_view args) {
  const auto range = parseRange(args);
  if (!range) return kBadRequest;
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>(range->length, kMaxPacket / 2));
  const std::size_t read = target_.readMemory(range->address, bytes);
  // Part of the range is still an answer; none of it is an error.
  if (read == 0 && !bytes.empty()) return kBadAddress;
  return toHex(std::span(bytes).first(read));
}

std::string Session::writeMemory(std::string_view args, bool binary) {
  const auto colon = args.find(':');
  if (colon == std::string_view::npos) return kBadRequest;
  const auto range = parseRange(args.substr(0, colon));
  if (!range) return kBadRequest;
  const std::string_view data = args.substr(colon + 1);
  std::vector<std::uint8_t> bytes;
  if (binary) {
    const auto plain = unescapeBinary(data);
    if (!plain) return kBadRequest;
    bytes.assign(plain->begin(), plain->end());
  } else {
    auto decoded = fromHex(data);
    if (!decoded) return kBadRequest;
    bytes = std::move(*decoded);
  }
  if (bytes.size() != range->length) return kBadRequest;
  if (bytes.empty()) return kOk;  // gdb's probe for X support
  return target_.writeMemory(range->address, bytes) ? kOk : kBadAddress;
}

// "TYPE,ADDR,KIND": 0 software and 1 hardware breakpoints (alike here), 2-4 watchpoints.
std::string Session::point(std::string_view args, bool insert) {
  if (args.size() < 2 || args[1] != ',') return kBadRequest;
  const char type = args[0];
  const auto range = parseRange(args.substr(2, args.find(';') == std::string_view::npos ? std::string_view::npos
                                                                                         : args.find(';') - 2));
  if (!range) return kBadRequest;
  bool done = false;
  switch (type) {
    case '0':
    case '1': done = target_.setBreakpoint(range->address, insert); break;
    case '2': done = target_.setWatchpoint(WatchKind::Write, range->address, range->length, insert); break;
    case '3': done = target_.setWatchpoint(WatchKind::Read, range->address, range->length, insert); break;
    case '4': done = target_.setWatchpoint(WatchKind::Access, range->address, range->length, insert); break;
    default: return kUnsupported;
  }
  return done ? kOk : kBadAddress;
}

Outcome Session::resume(std::string_view args, Resume how) {
  if (!args.empty()) {
    const auto address = parseHexNumber(args);
    if (!address) return {Outcome::Action::Reply, kBadRequest, {}};
    target_.writeRegister(RegisterId::Pc, *address);
  }
  return {Outcome::Action::Resume, {}, how};
}

// "?" or ";ACTION[:THREAD]..." The first action that names our thread (or none) applies.
Outcome Session::vCont(std::string_view actions) {
  if (actions == "?") return {Outcome::Action::Reply, "vCont;c;C;s;S", {}};
  while (!actions.empty() && actions.front() == ';') {
    actions.remove_prefix(1);
    const std::string_view action = actions.substr(0, actions.find(';'));
    actions.remove_prefix(action.size());
    const auto colon = action.find(':');
    const std::string_view thread = colon == std::string_view::npos ? "" : action.substr(colon + 1);
    const bool ours = thread.empty() || thread == "-1" || parseHexNumber(thread) == kThreadId;
    if (!ours || action.empty()) continue;
    switch (action.front()) {
      case 'c':
      case 'C': return {Outcome::Action::Resume, {}, Resume::Continue};
      case 's':
      case 'S': return {Outcome::Action::Resume, {}, Resume::Step};
      default: break;
    }
  }
  return {Outcome::Action::Reply, kBadRequest, {}};
}

std::string Session::monitor(std::string_view hexCommand) {
  const auto bytes = fromHex(hexCommand);
  if (!bytes) return kBadRequest;
  const std::string command(bytes->begin(), bytes->end());
  std::optional<std::string> output;
  if (command == "cause") {
    output = lastStop_.cause.empty() ? "no fault: the processor was stopped by the debugger\n"
                                     : lastStop_.cause + "\n";
  } else {
    output = target_.monitor(command);
  }
  if (!output) output = "unknown monitor command '" + command + "' (try: monitor help)\n";
  return output->empty() ? kOk : toHex(*output);
}

}  // namespace sim::gdb
