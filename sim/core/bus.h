// The TM4C123's memory as the core's loads and stores reach it: flash, SRAM and the device ROM
// mapped straight into the engine, each peripheral's 4 KiB window behind its clock gate, and
// the bit-band aliases of SRAM and of the peripheral region. Every peripheral access goes
// through one contract: a word offset, the value in its lanes, and the byte enables.
#pragma once

#include <unicorn/unicorn.h>

#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "sim/peripheral.h"
#include "sim/processor.h"

namespace sim {

// A load or store that reached a peripheral whose clock gate is off.
struct GatedAccess {
  const Peripheral* peripheral;
  std::uint32_t address;
  bool write;
};

class Bus {
 public:
  // What the core learns from the bus while the engine runs.
  class Client {
   public:
    // A model was read or written (at a word offset): it may have scheduled an event or moved
    // an interrupt line.
    virtual void onPeripheralAccess(Peripheral& peripheral, std::uint32_t offset, bool write) = 0;
    virtual void onGatedAccess(const GatedAccess& access) = 0;
    // The address of the instruction making the access to `address` now.
    virtual std::uint32_t accessSite(std::uint32_t address) = 0;
    // This access, with the count so far.
    virtual void onUnmodelledAccess(const UnmodelledAccess& access) = 0;

   protected:
    ~Client() = default;
  };
  using GateCheck = std::function<bool(const ClockGate&)>;

  Bus(uc_engine* engine, const VirtualClock& clock, GateCheck clockEnabled, Client& client);
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  std::span<std::uint8_t> flash() { return flash_; }
  std::span<std::uint8_t> sram() { return sram_; }
  void setRom(std::span<const std::uint8_t> bytes);
  // Maps the peripheral's window and, inside the bit-band region, its alias.
  void attach(Peripheral& peripheral);

  // The host's copy of flash, SRAM or ROM bytes; nullptr elsewhere.
  const std::uint8_t* hostBytes(std::uint32_t address, std::uint32_t size) const;
  // A word-aligned SRAM word; nullptr outside SRAM.
  std::uint32_t* sramWord(std::uint32_t address);
  // Word access for the test API and the vector fetch: no clock gate applies.
  std::optional<std::uint32_t> readWord(std::uint32_t address);
  bool writeWord(std::uint32_t address, std::uint32_t value);
  // A debugger's access: what a load would return, without its side effects or a fault;
  // nullopt where nothing answers (or a clock gate is off, as the chip's bus would refuse it).
  std::optional<std::uint32_t> peekWord(std::uint32_t address);
  // Bytes from `address` on, as peekWord sees them, up to the first hole (or the top of the
  // address space): how many were read.
  std::size_t peek(std::uint32_t address, std::span<std::uint8_t> out);
  // Bytes into flash or SRAM directly, into registers as stores; false where nothing is.
  bool poke(std::uint32_t address, std::span<const std::uint8_t> bytes);

  // The processor's accesses to unimplemented offsets, by address.
  std::vector<UnmodelledAccess> unmodelledAccesses() const;

 private:
  struct Window {
    Bus* bus;
    Peripheral* peripheral;
    // The model's gate and implements() for each word, asked once: both checks sit on every
    // access.
    std::optional<ClockGate> gate;
    std::bitset<kPeripheralWindow / 4> implemented;
  };

  static std::uint64_t windowRead(uc_engine*, std::uint64_t offset, unsigned size, void* window);
  static void windowWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
  static std::uint64_t aliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* window);
  static void aliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
  static std::uint64_t sramAliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* bus);
  static void sramAliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* bus);

  std::uint32_t load(Window& window, std::uint32_t offset, unsigned size);
  void store(Window& window, std::uint32_t offset, unsigned size, std::uint32_t value);
  bool gateOpen(const Window& window, std::uint32_t offset, bool write);
  void noteUnmodelled(const Window& window, std::uint32_t offset, unsigned size, bool write);
  Window* windowAt(std::uint32_t address);

  uc_engine* engine_;
  const VirtualClock& clock_;
  GateCheck clockEnabled_;
  Client& client_;
  std::vector<std::uint8_t> flash_, sram_, rom_;
  std::deque<Window> windows_;
  std::map<std::uint32_t, Window*> windowByBase_;
  std::map<std::uint32_t, UnmodelledAccess> unmodelled_;
};

}  // namespace sim
