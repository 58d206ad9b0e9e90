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
constexpr std::string_view kMemoryMapPrefix = "qXfer:memory-map:read:";
constexpr std::uint8_t kErasedByte = 0xFF;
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

// "OFFSET,LENGTH" of a qXfer read → 'm' and a chunk while more follows, 'l' and the last one.
std::string xferChunk(const std::string& document, std::string_view range) {
  const auto chunk = parseRange(range);
  if (!chunk || chunk->address > document.size()) return kBadRequest;
  const std::size_t length =
      std::min<std::uint64_t>({chunk->length, kMaxPacket / 2, document.size() - chunk->address});
  const bool last = chunk->address + length >= document.size();
  return (last ? "l" : "m") + document.substr(chunk->address, length);
}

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
  if (stop.historyBegins) reply += "replaylog:begin;";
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
    case 'b': return reverse(args);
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
  if (startsWith(packet, kMemoryMapPrefix)) return reply(readMemoryMap(packet.substr(kMemoryMapPrefix.size())));
  if (startsWith(packet, "vFlashErase:")) return reply(eraseFlash(packet.substr(12)));
  if (startsWith(packet, "vFlashWrite:")) return reply(writeFlash(packet.substr(12)));
  if (packet == "vFlashDone") return reply(kOk);  // every write went to flash as it came
  if (startsWith(packet, "qRcmd,")) return monitor(packet.substr(6));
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
  const std::string reverse = target_.reversible() ? ";ReverseStep+;ReverseContinue+" : "";
  return std::string(size) + ";qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+" +
         reverse;
}

// "bs" and "bc": a step or a run backwards, for a target that keeps its past.
Outcome Session::reverse(std::string_view args) {
  if (!target_.reversible() || (args != "s" && args != "c")) return {Outcome::Action::Reply, kUnsupported, {}};
  return {Outcome::Action::Resume, {}, args == "s" ? Resume::ReverseStep : Resume::ReverseContinue};
}

// "target.xml:OFFSET,LENGTH"
std::string Session::readFeatures(std::string_view annex) {
  constexpr std::string_view kAnnex = "target.xml:";
  if (!startsWith(annex, kAnnex)) return "E00";
  return xferChunk(targetXml(), annex.substr(kAnnex.size()));
}

// ":OFFSET,LENGTH": the memory map has no annex name.
std::string Session::readMemoryMap(std::string_view annex) {
  if (!startsWith(annex, ":")) return "E00";
  const std::vector<MemoryRegion> regions = target_.memoryMap();
  return xferChunk(memoryMapXml(regions), annex.substr(1));
}

std::optional<MemoryRegion> Session::flashRegion(std::uint64_t address, std::uint64_t length) const {
  for (const MemoryRegion& region : target_.memoryMap()) {
    if (region.kind == MemoryKind::Flash && region.contains(address, length)) return region;
  }
  return std::nullopt;
}

// "ADDR,LENGTH" in whole erase blocks of one flash region: erased flash reads as ones.
std::string Session::eraseFlash(std::string_view args) {
  const auto range = parseRange(args);
  if (!range) return kBadRequest;
  const auto region = flashRegion(range->address, range->length);
  if (!region) return kBadAddress;
  const std::uint32_t block = std::max<std::uint32_t>(region->blockSize, 1);
  const bool whole = (range->address - region->start) % block == 0 && range->length % block == 0;
  if (!whole) return kBadRequest;
  const std::vector<std::uint8_t> erased(range->length, kErasedByte);
  return erased.empty() || target_.writeMemory(range->address, erased) ? kOk : kBadAddress;
}

// "ADDR:DATA" (binary). Programming can only clear bits, as flash cells do: what was not
// erased first keeps its zeros.
std::string Session::writeFlash(std::string_view args) {
  const auto colon = args.find(':');
  const auto address = colon == std::string_view::npos ? std::nullopt : parseHexNumber(args.substr(0, colon));
  const auto data = address ? unescapeBinary(args.substr(colon + 1)) : std::nullopt;
  if (!data) return kBadRequest;
  if (!flashRegion(*address, data->size())) return kBadAddress;
  std::vector<std::uint8_t> cells(data->size());
  const auto start = static_cast<std::uint32_t>(*address);
  if (target_.readMemory(start, cells) != cells.size()) return kBadAddress;
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] &= static_cast<std::uint8_t>((*data)[i]);
  return cells.empty() || target_.writeMemory(start, cells) ? kOk : kBadAddress;
}

std::string Session::readAllRegisters() {
  std::string hex;
  for (const RegisterInfo& reg : registers()) hex += littleEndianHex(target_.readRegister(reg.id), registerBytes(reg));
  return hex;
}

std::string Session::writeAllRegisters(std::string_view hex) {
  if (hex.empty()) return kBadRequest;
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

// "TYPE,ADDR,KIND": 0 software and 1 hardware breakpoints, 2-4 watchpoints.
std::string Session::point(std::string_view args, bool insert) {
  if (args.size() < 2 || args[1] != ',') return kBadRequest;
  const char type = args[0];
  const auto range = parseRange(args.substr(2, args.find(';') == std::string_view::npos ? std::string_view::npos
                                                                                         : args.find(';') - 2));
  if (!range) return kBadRequest;
  bool done = false;
  switch (type) {
    case '0': done = target_.setBreakpoint(BreakKind::Software, range->address, insert); break;
    case '1': done = target_.setBreakpoint(BreakKind::Hardware, range->address, insert); break;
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

// The probe's own vocabulary first, then the target's commands.
Outcome Session::monitor(std::string_view hexCommand) {
  const auto bytes = fromHex(hexCommand);
  if (!bytes) return {Outcome::Action::Reply, kBadRequest, {}};
  const std::string command(bytes->begin(), bytes->end());
  ProbeReply answer;
  if (command == "cause") {
    answer.text = lastStop_.cause.empty() ? "no fault: the processor was stopped by the debugger\n"
                                          : lastStop_.cause + "\n";
  } else if (auto probe = probeCommand(target_, command, running_)) {
    answer = std::move(*probe);
  } else {
    answer.text = target_.monitor(command).value_or("unknown monitor command '" + command + "' (try: monitor help)\n");
  }
  Outcome outcome{Outcome::Action::Reply, answer.text.empty() ? kOk : toHex(answer.text), {}};
  outcome.control = answer.control;
  return outcome;
}

}  // namespace sim::gdb
