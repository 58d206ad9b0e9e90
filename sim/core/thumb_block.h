// What the clock and the exception model need to know about one translated block of Thumb
// code, decoded once from its bytes.
#pragma once

#include <cstdint>
#include <span>

namespace sim {

struct ThumbBlock {
  std::uint32_t instructions = 0;
  bool changesMask = false;     // CPS or MSR: PRIMASK may differ after the block
  bool usesFloatingPoint = false;  // a CP10/CP11 instruction
  bool branchesToItself = false;   // the block is a lone `b .`
  int countdownRegister = -1;      // the block is `subs rN, #1; bne <itself>`: N
};

// `code` holds the block's bytes, starting at an instruction boundary.
ThumbBlock decodeThumbBlock(std::span<const std::uint8_t> code);

// Hints that the engine reports as invalid instructions after executing them.
bool isThumbHint(std::uint16_t halfword);

}  // namespace sim
