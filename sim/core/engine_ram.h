// Where the engine keeps the RAM that code only reads and writes.
//
// The engine never marks RAM free of code, so every store to RAM takes its slow path, which
// looks the store's page up among its descriptors of translated code. The descriptors live in
// tables that each cover kDescriptorTable bytes of the engine's own RAM offsets (not of guest
// addresses), a whole table being made when code in its span is first translated. The engine
// lays RAM blocks out in the order they are mapped, each at a kRamAlignment boundary, filling
// the smallest gap that fits. Mapped just after flash, SRAM falls in flash's table: each store
// then finds a descriptor and pays for a search tree entry and a check for code, about 1,100
// host instructions in all. In a table of its own it finds none, and a store costs about 670.
//
// So a scratch block is mapped for a moment to push SRAM into the last slot of the next table
// (a block mapped later then lands in the gap left before SRAM, or after SRAM's table). Only
// the cost moves: should code ever run from SRAM, its table is made and stores to that code
// are caught as before.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>

namespace sim::engine_ram {

inline constexpr std::uint64_t kDescriptorTable = std::uint64_t{1} << 20;  // 1024 pages of 1 KiB
inline constexpr std::uint64_t kRamAlignment = std::uint64_t{64} << 10;    // 64 pages

constexpr std::uint64_t roundUp(std::uint64_t value, std::uint64_t to) { return (value + to - 1) / to * to; }

// The scratch block's size when `ramBefore` bytes of RAM blocks are mapped so far (laid end
// to end) and `size` bytes come next.
constexpr std::uint64_t paddingBefore(std::uint64_t ramBefore, std::uint64_t size) {
  const std::uint64_t next = roundUp(ramBefore, kRamAlignment);
  const std::uint64_t slot = roundUp(ramBefore + 1, kDescriptorTable) + kDescriptorTable - roundUp(size, kRamAlignment);
  return slot - next;
}

// Maps `size` bytes of data RAM at `address` (at `host` if given, else the engine's own
// memory) away from the code's descriptor tables. `scratch` is a guest address range of the
// padding's size that nothing maps.
inline uc_err mapDataRam(uc_engine* engine, std::uint64_t address, std::uint64_t size, void* host,
                         std::uint64_t ramBefore, std::uint64_t scratch) {
  if (size > kDescriptorTable) throw std::logic_error("data RAM larger than a descriptor table");
  const std::uint64_t padding = paddingBefore(ramBefore, size);
  if (const uc_err result = uc_mem_map(engine, scratch, padding, UC_PROT_NONE); result != UC_ERR_OK) return result;
  const uc_err mapped = host != nullptr ? uc_mem_map_ptr(engine, address, size, UC_PROT_ALL, host)
                                        : uc_mem_map(engine, address, size, UC_PROT_ALL);
  const uc_err unmapped = uc_mem_unmap(engine, scratch, padding);
  return mapped != UC_ERR_OK ? mapped : unmapped;
}

}  // namespace sim::engine_ram
