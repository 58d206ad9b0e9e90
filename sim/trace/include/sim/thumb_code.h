// The little a profile and a coverage record must know of Thumb code on top of the cycle
// model's prices: where instructions begin, which end a block with a call or a conditional
// branch, and which execute under an IT instruction on which condition.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::trace {

struct ThumbInstruction {
  std::uint32_t address;
  std::uint8_t size;  // 2 or 4
  bool call = false;  // BL, BLX register
  // A conditional branch (B<c>, CBZ, CBNZ): where it goes when taken.
  std::optional<std::uint32_t> branchTarget;
  // Executes under IT on this condition (0-14).
  std::optional<std::uint8_t> condition;
};

// Instructions from `address`, decoded from `code` (its bytes); IT state is followed from an
// IT instruction within `code` only.
std::vector<ThumbInstruction> decodeThumb(std::span<const std::uint8_t> code, std::uint32_t address);

// Whether condition `cond` (ARM encoding, 0 EQ ... 14 AL) holds for these APSR flags.
bool conditionHolds(std::uint8_t cond, std::uint32_t apsr);

}  // namespace sim::trace
