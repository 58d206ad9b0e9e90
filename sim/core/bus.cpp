#include "bus.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine_access.h"
#include "engine_ram.h"
#include "memory_map.h"

namespace sim {
namespace {

constexpr std::uint8_t kErased = 0xFF;  // erased flash and unused ROM space read as ones
constexpr std::uint32_t kWordMask = ~std::uint32_t{3};
constexpr unsigned kBitsPerByte = 8;

std::uint32_t pageAligned(std::size_t size) {
  const std::size_t page = memory::kPageSize;
  return static_cast<std::uint32_t>((size + page - 1) / page * page);
}

// The lanes an access of `size` bytes at `offset` touches inside its word.
ByteEnables lanesOf(std::uint32_t offset, unsigned size) {
  const unsigned first = offset & 3;
  return static_cast<ByteEnables>((((1u << std::min(size, 4u)) - 1) << first) & kWholeWord);
}

struct AliasBit {
  std::uint32_t byte;  // offset of the aliased byte
  unsigned bit;
};
AliasBit aliasBit(std::uint64_t aliasOffset) {
  return {static_cast<std::uint32_t>(aliasOffset / memory::kBitBandFactor),
          static_cast<unsigned>((aliasOffset / 4) % kBitsPerByte)};
}

bool inSramAlias(std::uint32_t address) {
  return address >= memory::kSramBitBandBase &&
         address < memory::kSramBitBandBase + memory::kSramSize * memory::kBitBandFactor;
}

}  // namespace

Bus::Bus(uc_engine* engine, const VirtualClock& clock, GateCheck clockEnabled, Client& client)
    : engine_(engine),
      clock_(clock),
      clockEnabled_(std::move(clockEnabled)),
      client_(client),
      flash_(memory::kFlashSize, kErased),
      sram_(memory::kSramSize, 0) {
  check(uc_mem_map_ptr(engine, memory::kFlashBase, memory::kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                       flash_.data()),
        "map flash");
  check(engine_ram::mapDataRam(engine, memory::kSramBase, memory::kSramSize, sram_.data(), memory::kFlashSize,
                               memory::kScratchBase),
        "map SRAM");
  check(uc_mmio_map(engine, memory::kSramBitBandBase, memory::kSramSize * memory::kBitBandFactor,
                    sramAliasRead, this, sramAliasWrite, this),
        "map SRAM bit-band");
}

void Bus::setRom(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!rom_.empty()) throw std::logic_error("the device ROM is mapped once");
  rom_.assign(pageAligned(bytes.size()), kErased);
  std::copy(bytes.begin(), bytes.end(), rom_.begin());
  check(uc_mem_map_ptr(engine_, memory::kRomBase, rom_.size(), UC_PROT_READ | UC_PROT_EXEC, rom_.data()),
        "map ROM");
}

void Bus::attach(Peripheral& peripheral) {
  Window& window = windows_.emplace_back(Window{this, &peripheral, peripheral.gate(), {}});
  for (std::uint32_t offset = 0; offset < kPeripheralWindow; offset += 4) {
    window.implemented[offset / 4] = peripheral.implements(offset);
  }
  windowByBase_[peripheral.base()] = &window;
  check(uc_mmio_map(engine_, peripheral.base(), kPeripheralWindow, windowRead, &window, windowWrite, &window),
        "map peripheral");
  const bool inAliasedRange = peripheral.base() >= memory::kPeripheralBase &&
                              peripheral.base() < memory::kPeripheralBase + memory::kBitBandRegionSize;
  if (inAliasedRange) {
    check(uc_mmio_map(engine_, memory::peripheralAlias(peripheral.base()), kPeripheralWindow * memory::kBitBandFactor,
                      aliasRead, &window, aliasWrite, &window),
          "map peripheral bit-band");
  }
}

// ---------------------------------------------------------------------------------------------
// Host-side access

const std::uint8_t* Bus::hostBytes(std::uint32_t address, std::uint32_t size) const {
  if (memory::inFlash(address, size)) return flash_.data() + address;
  if (memory::inSram(address, size)) return sram_.data() + (address - memory::kSramBase);
  if (address >= memory::kRomBase && address + std::uint64_t{size} <= memory::kRomBase + rom_.size())
    return rom_.data() + (address - memory::kRomBase);
  return nullptr;
}

std::uint32_t* Bus::sramWord(std::uint32_t address) {
  if (!memory::inSram(address, 4) || (address & 3) != 0) return nullptr;
  return reinterpret_cast<std::uint32_t*>(sram_.data() + (address - memory::kSramBase));
}

Bus::Window* Bus::windowAt(std::uint32_t address) {
  const auto window = windowByBase_.find(address & ~(kPeripheralWindow - 1));
  return window == windowByBase_.end() ? nullptr : window->second;
}

std::optional<std::uint32_t> Bus::readWord(std::uint32_t address) {
  if (const std::uint8_t* bytes = hostBytes(address, 4)) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  if (inSramAlias(address)) {
    return static_cast<std::uint32_t>(sramAliasRead(nullptr, address - memory::kSramBitBandBase, 4, this));
  }
  Window* window = windowAt(address);
  if (window == nullptr) return std::nullopt;
  return window->peripheral->read(address & (kPeripheralWindow - 1) & kWordMask);
}

bool Bus::writeWord(std::uint32_t address, std::uint32_t value) {
  if (memory::inFlash(address, 4) || memory::inSram(address, 4)) {
    std::memcpy(const_cast<std::uint8_t*>(hostBytes(address, 4)), &value, sizeof value);
    return true;
  }
  Window* window = windowAt(address);
  if (window == nullptr) return false;
  window->peripheral->write(address & (kPeripheralWindow - 1) & kWordMask, value, kWholeWord);
  return true;
}

std::optional<std::uint32_t> Bus::peekWord(std::uint32_t address) {
  if (hostBytes(address, 4) != nullptr || inSramAlias(address)) return readWord(address);
  Window* window = windowAt(address);
  if (window == nullptr) return std::nullopt;
  if (window->gate && !clockEnabled_(*window->gate)) return std::nullopt;
  return window->peripheral->peek(address & (kPeripheralWindow - 1) & kWordMask);
}

std::size_t Bus::peek(std::uint32_t address, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(done);
    const auto word = peekWord(at & kWordMask);
    if (!word || at < address) break;  // a hole, or the top of the address space
    for (unsigned lane = at & 3; lane < 4 && done < out.size(); ++lane) {
      out[done++] = static_cast<std::uint8_t>(*word >> (kBitsPerByte * lane));
    }
  }
  return done;
}

bool Bus::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return true;
  if (memory::inFlash(address, bytes.size()) || memory::inSram(address, bytes.size())) {
    std::copy(bytes.begin(), bytes.end(), const_cast<std::uint8_t*>(hostBytes(address, 1)));
    return true;
  }
  // One store per word touched, with the lanes the bytes cover: a word written to DR is one
  // byte sent, not four.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    Window* window = windowAt(at);
    if (window == nullptr) return false;
    const std::uint32_t offset = at & (kPeripheralWindow - 1);
    std::uint32_t value = 0;
    ByteEnables lanes = 0;
    for (unsigned lane = offset & 3; lane < 4 && i < bytes.size(); ++lane, ++i) {
      value |= std::uint32_t{bytes[i]} << (lane * kBitsPerByte);
      lanes = static_cast<ByteEnables>(lanes | (1u << lane));
    }
    window->peripheral->write(offset & kWordMask, value, lanes);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The engine's accesses

bool Bus::gateOpen(const Window& window, std::uint32_t offset, bool write) {
  if (!window.gate || clockEnabled_(*window.gate)) return true;
  client_.onGatedAccess({window.peripheral, window.peripheral->base() + offset, write});
  return false;
}

std::vector<UnmodelledAccess> Bus::unmodelledAccesses() const {
  std::vector<UnmodelledAccess> list;
  for (const auto& [address, access] : unmodelled_) list.push_back(access);
  return list;
}

void Bus::noteUnmodelled(const Window& window, std::uint32_t offset, unsigned size, bool write) {
  const std::uint32_t word = offset & kWordMask;
  const std::uint32_t pc = client_.accessSite(window.peripheral->base() + offset);
  const auto [entry, first] = unmodelled_.try_emplace(window.peripheral->base() + word);
  UnmodelledAccess& access = entry->second;
  const UnmodelledAccess now{window.peripheral->name(), word, access.count + 1, write, size, pc, clock_.now()};
  if (first) access = now;
  access.count = now.count;
  client_.onUnmodelledAccess(now);
}

std::uint32_t Bus::load(Window& window, std::uint32_t offset, unsigned size) {
  client_.onPeripheralAccess(*window.peripheral, offset & kWordMask, false);
  if (!gateOpen(window, offset, false)) return 0;
  if (!window.implemented[offset / 4]) noteUnmodelled(window, offset, size, false);
  const unsigned shift = (offset & 3) * kBitsPerByte;
  const std::uint32_t sizeMask = size >= 4 ? ~0u : (1u << (size * kBitsPerByte)) - 1;
  return (window.peripheral->read(offset & kWordMask) >> shift) & sizeMask;
}

// Narrow stores reach a model as their lanes alone: reading the other lanes back first would
// pop FIFOs and clear status, so merging is left to the models whose registers allow it.
void Bus::store(Window& window, std::uint32_t offset, unsigned size, std::uint32_t value) {
  client_.onPeripheralAccess(*window.peripheral, offset & kWordMask, true);
  if (!gateOpen(window, offset, true)) return;
  if (!window.implemented[offset / 4]) noteUnmodelled(window, offset, size, true);
  const ByteEnables lanes = lanesOf(offset, size);
  const unsigned shift = (offset & 3) * kBitsPerByte;
  window.peripheral->write(offset & kWordMask, (value << shift) & laneBits(lanes), lanes);
}

std::uint64_t Bus::windowRead(uc_engine*, std::uint64_t offset, unsigned size, void* window) {
  auto& w = *static_cast<Window*>(window);
  return w.bus->load(w, static_cast<std::uint32_t>(offset), size);
}

void Bus::windowWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window) {
  auto& w = *static_cast<Window*>(window);
  w.bus->store(w, static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

std::uint64_t Bus::aliasRead(uc_engine*, std::uint64_t offset, unsigned, void* window) {
  auto& w = *static_cast<Window*>(window);
  const AliasBit target = aliasBit(offset);
  const std::uint32_t word = w.bus->load(w, target.byte & kWordMask, 4);
  return (word >> ((target.byte & 3) * kBitsPerByte + target.bit)) & 1u;
}

// The alias writes one bit by reading and writing back the whole word.
void Bus::aliasWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* window) {
  auto& w = *static_cast<Window*>(window);
  const AliasBit target = aliasBit(offset);
  const std::uint32_t mask = 1u << ((target.byte & 3) * kBitsPerByte + target.bit);
  const std::uint32_t word = w.bus->load(w, target.byte & kWordMask, 4);
  w.bus->store(w, target.byte & kWordMask, 4, (value & 1u) != 0 ? word | mask : word & ~mask);
}

std::uint64_t Bus::sramAliasRead(uc_engine*, std::uint64_t offset, unsigned, void* bus) {
  const AliasBit target = aliasBit(offset);
  return (static_cast<Bus*>(bus)->sram_[target.byte] >> target.bit) & 1u;
}

void Bus::sramAliasWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* bus) {
  const AliasBit target = aliasBit(offset);
  std::uint8_t& byte = static_cast<Bus*>(bus)->sram_[target.byte];
  const auto mask = static_cast<std::uint8_t>(1u << target.bit);
  byte = (value & 1u) != 0 ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

}  // namespace sim
