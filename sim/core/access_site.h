// Which instruction of a block made a data access. Unicorn reports a memory-mapped access with
// the PC still at the start of its block; the registers, though, are those the access used
// (the engine saves them before any load or store that may reach a device), so the one load
// or store whose addressing yields the accessed address is the one that made it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace sim {

// r0-r12, sp, lr at the moment of the access.
using CoreRegisterValues = std::array<std::uint32_t, 15>;

// `code` holds the block's bytes from `blockAddress`. A load or store that ran before the
// access may match too, its base register having changed since; `ordinal` counts the device
// accesses of this pass through the block (1 for its first) and picks the one in that place
// among the loads and stores that match (those of memory between do not count), else the
// first that matches. nullopt when none matches.
std::optional<std::uint32_t> findAccessSite(std::span<const std::uint8_t> code, std::uint32_t blockAddress,
                                            const CoreRegisterValues& registers, std::uint32_t address,
                                            unsigned ordinal);

}  // namespace sim
