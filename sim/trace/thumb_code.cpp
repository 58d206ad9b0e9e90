#include "sim/thumb_code.h"

namespace sim::trace {
namespace {

constexpr std::uint8_t kAlways = 14;

std::uint16_t halfword(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

bool isWide(std::uint16_t first) { return (first >> 11) >= 0b11101; }

std::int32_t signExtend(std::uint32_t value, unsigned bits) {
  const std::uint32_t sign = 1u << (bits - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

void decodeNarrow(std::uint16_t hw, ThumbInstruction& insn) {
  const std::uint32_t pc = insn.address + 4;
  if ((hw & 0xFF87) == 0x4780) insn.call = true;  // BLX rm
  if ((hw & 0xF000) == 0xD000 && ((hw >> 8) & 0xF) < kAlways) {
    insn.branchTarget = pc + static_cast<std::uint32_t>(signExtend((hw & 0xFFu) << 1, 9));
  }
  if ((hw & 0xF500) == 0xB100) {  // CBZ, CBNZ: i:imm5:0 forward
    insn.branchTarget = pc + ((((hw >> 9) & 1u) << 6) | (((hw >> 3) & 0x1Fu) << 1));
  }
}

void decodeWideBranch(std::uint16_t hw1, std::uint16_t hw2, ThumbInstruction& insn) {
  const std::uint32_t pc = insn.address + 4;
  if ((hw1 & 0xF800) != 0xF000) return;
  if ((hw2 & 0xD000) == 0xD000) {
    insn.call = true;  // BL
    return;
  }
  const unsigned cond = (hw1 >> 6) & 0xF;
  if ((hw2 & 0xD000) != 0x8000 || cond >= kAlways) return;  // B<c>.W (T3)
  const std::uint32_t s = (hw1 >> 10) & 1u, j1 = (hw2 >> 13) & 1u, j2 = (hw2 >> 11) & 1u;
  const std::uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | ((hw2 & 0x7FFu) << 1);
  insn.branchTarget = pc + static_cast<std::uint32_t>(signExtend(imm, 21));
}

// ITSTATE as the IT instruction sets it (firstcond:mask): the condition of the next
// instruction in its top four bits, the block over when its low four are clear.
struct ItState {
  std::uint8_t state = 0;
  bool active() const { return (state & 0xF) != 0; }
  std::uint8_t condition() const { return static_cast<std::uint8_t>(state >> 4); }
  void advance() {
    state = (state & 0x7) == 0 ? 0 : static_cast<std::uint8_t>((state & 0xE0) | ((state << 1) & 0x1F));
  }
};

}  // namespace

std::vector<ThumbInstruction> decodeThumb(std::span<const std::uint8_t> code, std::uint32_t address) {
  std::vector<ThumbInstruction> out;
  ItState it;
  for (std::size_t at = 0; at + 2 <= code.size();) {
    const std::uint16_t hw = halfword(code, at);
    const bool wide = isWide(hw);
    if (wide && at + 4 > code.size()) break;
    ThumbInstruction insn;
    insn.address = address + static_cast<std::uint32_t>(at);
    insn.size = wide ? 4 : 2;
    if (it.active()) {
      insn.condition = it.condition();
      it.advance();
    } else if (wide) {
      decodeWideBranch(hw, halfword(code, at + 2), insn);
    } else {
      decodeNarrow(hw, insn);
    }
    if (!wide && (hw & 0xFF00) == 0xBF00 && (hw & 0xF) != 0 && !insn.condition) {
      it.state = static_cast<std::uint8_t>(hw & 0xFF);
    }
    if (wide && insn.condition) decodeWideBranch(hw, halfword(code, at + 2), insn);
    out.push_back(insn);
    at += insn.size;
  }
  return out;
}

bool conditionHolds(std::uint8_t cond, std::uint32_t apsr) {
  const bool n = (apsr >> 31) & 1u, z = (apsr >> 30) & 1u, c = (apsr >> 29) & 1u, v = (apsr >> 28) & 1u;
  bool result = true;
  switch (cond >> 1) {
    case 0: result = z; break;
    case 1: result = c; break;
    case 2: result = n; break;
    case 3: result = v; break;
    case 4: result = c && !z; break;
    case 5: result = n == v; break;
    case 6: result = !z && n == v; break;
    default: return true;
  }
  return (cond & 1u) != 0 && cond != 15 ? !result : result;
}

}  // namespace sim::trace
