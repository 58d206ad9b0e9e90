#include "access_site.h"

#include <bit>

#include "thumb_block.h"

namespace sim {
namespace {

constexpr unsigned kSp = 13;
constexpr unsigned kPc = 15;

// The bytes a load or store touches: [first, first + length).
struct Span {
  std::uint32_t first;
  std::uint32_t length;
};

std::uint32_t reg(const CoreRegisterValues& registers, unsigned n) { return n < registers.size() ? registers[n] : 0; }

std::optional<Span> narrowAccess(std::uint16_t op, const CoreRegisterValues& r) {
  const unsigned rn = (op >> 3) & 7, rm = (op >> 6) & 7, imm5 = (op >> 6) & 0x1F;
  switch (op >> 12) {
    case 0x5: {  // register offset; the size follows opcode bits 11:9
      constexpr std::uint32_t kSizes[] = {4, 2, 1, 1, 4, 2, 1, 2};
      return Span{reg(r, rn) + reg(r, rm), kSizes[(op >> 9) & 7]};
    }
    case 0x6: return Span{reg(r, rn) + imm5 * 4, 4};
    case 0x7: return Span{reg(r, rn) + imm5, 1};
    case 0x8: return Span{reg(r, rn) + imm5 * 2, 2};
    case 0x9: return Span{reg(r, kSp) + (op & 0xFFu) * 4, 4};
    case 0xC: return Span{reg(r, (op >> 8) & 7), static_cast<std::uint32_t>(std::popcount(op & 0xFFu)) * 4};
    default: return std::nullopt;
  }
}

std::optional<Span> wideSingle(std::uint16_t first, std::uint16_t second, const CoreRegisterValues& r) {
  const unsigned rn = first & 0xF;
  if (rn == kPc) return std::nullopt;  // literal loads read code, never a device
  constexpr std::uint32_t kSizes[] = {1, 2, 4, 4};
  const std::uint32_t size = kSizes[(first >> 5) & 3];
  const std::uint32_t base = reg(r, rn);
  if ((first & 0x0080) != 0) return Span{base + (second & 0xFFFu), size};
  if ((second & 0x0800) != 0) {
    const bool preIndexed = (second & 0x0400) != 0, up = (second & 0x0200) != 0;
    const std::uint32_t imm8 = second & 0xFFu;
    return Span{preIndexed ? (up ? base + imm8 : base - imm8) : base, size};
  }
  if ((second & 0x0FC0) == 0) return Span{base + (reg(r, second & 0xF) << ((second >> 4) & 3)), size};
  return std::nullopt;
}

std::optional<Span> wideMultiple(std::uint16_t first, std::uint16_t second, const CoreRegisterValues& r) {
  const std::uint32_t base = reg(r, first & 0xF);
  const auto length = static_cast<std::uint32_t>(std::popcount(second)) * 4;
  switch ((first >> 7) & 3) {
    case 0b01: return Span{base, length};           // increment after
    case 0b10: return Span{base - length, length};  // decrement before
    default: return std::nullopt;
  }
}

std::optional<Span> wideDual(std::uint16_t first, std::uint16_t second, const CoreRegisterValues& r) {
  const std::uint32_t base = reg(r, first & 0xF);
  if ((first & 0x0120) == 0) return Span{base + (second & 0xFFu) * 4, 4};  // exclusive access
  const bool preIndexed = (first & 0x0100) != 0, up = (first & 0x0080) != 0;
  const std::uint32_t offset = (second & 0xFFu) * 4;
  return Span{preIndexed ? (up ? base + offset : base - offset) : base, 8};
}

std::optional<Span> wideAccess(std::uint16_t first, std::uint16_t second, const CoreRegisterValues& r) {
  if ((first & 0xFE00) == 0xF800) return wideSingle(first, second, r);
  if ((first & 0xFE40) == 0xE800) return wideMultiple(first, second, r);
  if ((first & 0xFE40) == 0xE840) return wideDual(first, second, r);
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> findAccessSite(std::span<const std::uint8_t> code, std::uint32_t blockAddress,
                                            const CoreRegisterValues& registers, std::uint32_t address,
                                            unsigned ordinal) {
  std::optional<std::uint32_t> firstMatch;
  unsigned accesses = 0;
  for (std::size_t at = 0; at + 2 <= code.size();) {
    const std::uint16_t first = thumbHalfword(code, at);
    const bool wide = isWideThumb(first) && at + 4 <= code.size();
    const auto access = wide ? wideAccess(first, thumbHalfword(code, at + 2), registers) : narrowAccess(first, registers);
    if (access && address - access->first < access->length) {
      const std::uint32_t site = blockAddress + static_cast<std::uint32_t>(at);
      if (++accesses == ordinal) return site;
      if (!firstMatch) firstMatch = site;
    }
    at += wide ? 4 : 2;
  }
  return firstMatch;
}

}  // namespace sim
