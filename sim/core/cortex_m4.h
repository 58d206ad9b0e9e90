// The TM4C123's Cortex-M4F: Unicorn executes the instructions; this class supplies what
// Unicorn leaves out on M-profile cores — reset from the vector table, exception entry and
// return, priorities and tail-chaining, fault escalation — plus the memory map, the bus with
// clock gating, the bit-band aliases and the instruction-counting clock.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "system_control_space.h"
#include "thumb_block.h"

namespace sim {

class CortexM4 {
 public:
  // Names the function at a code address for reports; "" when unknown.
  using Namer = std::function<std::string(std::uint32_t)>;
  using GateCheck = std::function<bool(const ClockGate&)>;

  CortexM4(VirtualClock& clock, SystemControlSpace& scs, GateCheck clockEnabled);
  ~CortexM4();
  CortexM4(const CortexM4&) = delete;
  CortexM4& operator=(const CortexM4&) = delete;

  std::span<std::uint8_t> flash() { return flash_; }
  void setRom(std::span<const std::uint8_t> bytes);
  // Maps the peripheral's 4 KiB window and, below 0x40100000, its bit-band alias.
  void attach(Peripheral& peripheral);
  void setNamer(Namer namer) { namer_ = std::move(namer); }

  void reset();
  // Runs until `until` (absolute), the condition holds, or `stopPc` is about to execute.
  RunResult run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc);
  void requestStop() {
    stopRequested_ = true;
    attention_ = true;
  }
  // Asynchronous exceptions the test API forces (NMI, HardFault), with the cause to report.
  void force(unsigned exception, std::string cause);

  std::uint64_t instructions() const { return instructions_; }
  std::uint32_t reg(int unicornRegister) const;
  std::optional<std::uint32_t> readWord(std::uint32_t address);
  bool writeWord(std::uint32_t address, std::uint32_t value);
  std::uint32_t stackLowWater() const;
  std::uint32_t initialStackPointer() const { return initialSp_; }
  Cycle longestMasked() const;
  const std::map<std::string, HandlerStats>& handlerStats() const { return handlerStats_; }
  const std::optional<Parked>& parked() const { return parked_; }

 private:
  struct Window {
    CortexM4* core;
    Peripheral* peripheral;
  };
  struct Fault {
    unsigned exception;
    std::uint32_t statusBits;
    std::optional<std::uint32_t> address;
    std::string cause;
  };
  struct CachedBlock {
    std::uint32_t address = ~0u;
    std::uint32_t size = 0;
    ThumbBlock block;
  };
  struct ActiveHandler {
    unsigned exception;
    std::string name;
    Cycle enteredAt;
  };
  enum class Stop { None, Engine, Condition };

  static void blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void interruptHook(uc_engine*, std::uint32_t number, void* self);
  static bool invalidMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                std::int64_t value, void* self);
  static std::uint64_t windowRead(uc_engine*, std::uint64_t offset, unsigned size, void* window);
  static void windowWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
  static std::uint64_t aliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* window);
  static void aliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window);
  static std::uint64_t sramAliasRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  static void sramAliasWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);

  void onBlock(std::uint32_t address, std::uint32_t size);
  bool mustStopBefore(std::uint32_t address);
  void refreshNextEvent();
  bool attend(std::uint32_t address);
  void skipCountdown(int reg);
  void onInterrupt(std::uint32_t number);
  bool onInvalidMemory(uc_mem_type type, std::uint32_t address);
  std::uint32_t busRead(Window& window, std::uint32_t offset, unsigned size);
  void busWrite(Window& window, std::uint32_t offset, unsigned size, std::uint32_t value);
  bool gateOpen(Window& window, std::uint32_t offset, bool write);

  const ThumbBlock& lookupBlock(std::uint32_t address, std::uint32_t size);
  void updateMask();
  void checkFloatingPointAccess();
  void handleEngineResult(uc_err result);
  void raise(const Fault& fault);
  void enter(unsigned exception);
  void exceptionReturn(std::uint32_t excReturn);
  void tailChain(unsigned exception);
  std::optional<std::uint32_t> handlerAddress(unsigned exception);
  void beginHandler(unsigned exception, std::uint32_t handler, Cycle cost);
  void park(std::uint32_t address);
  void lockUp(const std::string& cause);
  std::string describe(unsigned exception) const;
  std::string nameAt(std::uint32_t address) const;
  RunResult result(StopReason reason) const;

  std::uint32_t readRegister(int reg) const;
  void writeRegister(int reg, std::uint32_t value);
  void setIpsr(std::uint32_t number);
  std::uint32_t* sramWord(std::uint32_t address);
  const std::uint8_t* hostBytes(std::uint32_t address, std::uint32_t size) const;

  struct EngineCloser {
    void operator()(uc_engine* engine) const { uc_close(engine); }
  };

  VirtualClock& clock_;
  SystemControlSpace& scs_;
  GateCheck clockEnabled_;
  Namer namer_;
  std::unique_ptr<uc_engine, EngineCloser> engine_;
  std::vector<std::uint8_t> flash_, sram_, rom_;
  std::deque<Window> windows_;
  std::map<std::uint32_t, Window*> windowByBase_;
  std::vector<CachedBlock> blockCache_;

  Cycle until_ = 0;
  const std::function<bool()>* condition_ = nullptr;
  std::optional<std::uint32_t> stopPc_;
  std::uint32_t startPc_ = 0;
  bool firstBlock_ = false;
  bool stopRequested_ = false;
  Stop stop_ = Stop::None;

  std::uint64_t instructions_ = 0;
  std::uint32_t lastBlockAddress_ = ~0u, lastBlockEnd_ = ~0u;
  bool maskMayChange_ = false, checkFloatingPoint_ = false;
  bool refreshNextEvent_ = true;
  bool attention_ = true;
  Cycle horizon_ = 0;
  Cycle nextEvent_ = 0;
  PriorityMasks masks_;
  Cycle maskedSince_ = 0, longestMasked_ = 0;

  std::optional<Fault> pendingFault_;
  std::array<std::string, exception::kCount> causes_;
  std::vector<ActiveHandler> handlers_;
  std::map<std::string, HandlerStats> handlerStats_;
  std::optional<Parked> parked_;
  std::optional<std::string> trap_;
  std::string parkMessage_;
  std::uint32_t initialSp_ = 0;
};

}  // namespace sim
