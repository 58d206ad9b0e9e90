#include "thumb_block.h"

namespace sim {
namespace {

constexpr std::uint16_t kSelfBranch = 0xE7FE;            // b .
constexpr std::uint16_t kSubsOneMask = 0xF8FF, kSubsOne = 0x3801;  // subs r0-r7, #1
constexpr std::uint16_t kBranchBackOverSubs = 0xD1FD;              // bne to 4 bytes back
constexpr unsigned kLowRegisterShift = 8, kLowRegisterMask = 7;
constexpr std::uint16_t kCpsMask = 0xFFE8, kCps = 0xB660;  // cpsie/cpsid
constexpr std::uint16_t kMsrMask = 0xFFF0, kMsr = 0xF380;  // msr <special>, rN
constexpr std::uint16_t kCoprocessorMask = 0xEC00;        // 0xEC00-0xEFFF, 0xFC00-0xFFFF
constexpr std::uint16_t kFpCoprocessorMask = 0x0E00, kFpCoprocessor = 0x0A00;  // CP10/CP11

bool isWide(std::uint16_t first) { return (first >> 11) >= 0x1D; }

std::uint16_t halfwordAt(std::span<const std::uint8_t> code, std::size_t at) {
  return static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
}

}  // namespace

ThumbBlock decodeThumbBlock(std::span<const std::uint8_t> code) {
  ThumbBlock block;
  std::size_t at = 0;
  while (at + 1 < code.size()) {
    const std::uint16_t first = halfwordAt(code, at);
    ++block.instructions;
    if (isWide(first) && at + 3 < code.size()) {
      const std::uint16_t second = halfwordAt(code, at + 2);
      block.changesMask |= (first & kMsrMask) == kMsr;
      block.usesFloatingPoint |= (first & kCoprocessorMask) == kCoprocessorMask &&
                                 (second & kFpCoprocessorMask) == kFpCoprocessor;
      at += 4;
    } else {
      block.changesMask |= (first & kCpsMask) == kCps;
      at += 2;
    }
  }
  block.branchesToItself = code.size() == 2 && halfwordAt(code, 0) == kSelfBranch;
  if (code.size() == 4 && (halfwordAt(code, 0) & kSubsOneMask) == kSubsOne &&
      halfwordAt(code, 2) == kBranchBackOverSubs) {
    block.countdownRegister = static_cast<int>((halfwordAt(code, 0) >> kLowRegisterShift) & kLowRegisterMask);
  }
  return block;
}

bool isThumbHint(std::uint16_t halfword) {
  constexpr std::uint16_t kYield = 0xBF10, kWfe = 0xBF20, kWfi = 0xBF30, kSev = 0xBF40;
  return halfword == kYield || halfword == kWfe || halfword == kWfi || halfword == kSev;
}

}  // namespace sim
