// The TM4C123's Cortex-M4F: Unicorn executes the instructions; this class runs it: reset from
// the vector table, the run loop with its block hook and the cycle-counting clock, the
// engine's interrupt and memory hooks, and the reports of a parked or locked-up processor. The
// bus and exception entry and return are parts of their own.
#pragma once

#include <unicorn/unicorn.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bus.h"
#include "debug_hooks.h"
#include "engine_access.h"
#include "exception_entry.h"
#include "memory_map.h"
#include "semihosting.h"
#include "sim/execution_observer.h"
#include "sim/processor.h"
#include "system_control_space.h"
#include "systick_model.h"
#include "thumb_block.h"

namespace sim {

class CortexM4 final : private Bus::Client, private DebugHooks::Client {
 public:
  // Names the function at a code address for reports; "" when unknown.
  using Namer = std::function<std::string(std::uint32_t)>;
  using GateCheck = Bus::GateCheck;

  CortexM4(VirtualClock& clock, SystemControlSpace& scs, GateCheck clockEnabled);
  ~CortexM4();
  CortexM4(const CortexM4&) = delete;
  CortexM4& operator=(const CortexM4&) = delete;

  std::span<std::uint8_t> flash() { return bus_.flash(); }
  std::span<std::uint8_t> sram() { return bus_.sram(); }
  void setRom(std::span<const std::uint8_t> bytes) { bus_.setRom(bytes); }
  void attach(Peripheral& peripheral) { bus_.attach(peripheral); }
  void setNamer(Namer namer) { namer_ = std::move(namer); }
  // Strict: a run stops at any access to an offset that its peripheral does not implement.
  void setStrict(bool strict) { strict_ = strict; }
  std::vector<UnmodelledAccess> unmodelledAccesses() const { return bus_.unmodelledAccesses(); }
  // Called at each handler's entry (tail-chains included) and at its return.
  void setHandlerListener(ExceptionEntry::HandlerListener listener) {
    exceptions_.setHandlerListener(std::move(listener));
  }

  // One observer at most (nullptr: none), set before the run it is to see whole.
  void setExecutionObserver(ExecutionObserver* observer);
  // Each of these instructions reaches the observer before it executes.
  void watchInstructions(std::span<const std::uint32_t> addresses);

  void reset();
  // Registers (core, special, FPU), flash and SRAM, and what the core keeps of sleep, masks and
  // handlers; taken and restored between runs. The models and the clock save themselves.
  // Without flash, the state holds none and restore() keeps the flash there is.
  void save(StateWriter& out, bool withFlash = true);
  void restore(StateReader& in);
  // What AIRCR.SYSRESETREQ does, once the instruction's block has run; reset() when not set.
  void onSystemResetRequest(std::function<void()> systemReset) { systemReset_ = std::move(systemReset); }
  // Runs `action` with the engine stopped, the processor between instructions: at once
  // between runs, else before the next block. A replayed reset or debugger's write comes from
  // an event inside a run; it acts as the recorded one did, on a stopped processor.
  void whenStopped(std::function<void()> action);
  // Runs until `until` (absolute), the condition holds, or `stopPc` is about to execute.
  RunResult run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc);
  // One instruction, or the entry into an exception that is due first (then the processor
  // stands at the handler's first instruction); the clock advances by what ran.
  RunResult step();
  // Whether step() would enter an exception first; runs the clock's events due now.
  bool exceptionDue();
  DebugHooks& debugHooks() { return debug_; }
  // Tells `listener` of every boundary the request asks for until endProbe(); the run goes on
  // exactly as without it. While a probe wants blocks the execution observer hears nothing.
  void probe(const ProbeRequest& request, ProbeListener listener);
  void endProbe();
  void enableSemihosting(Semihosting::Output output) { semihosting_.emplace(bus_, clock_, std::move(output)); }
  const Semihosting* semihosting() const { return semihosting_ ? &*semihosting_ : nullptr; }
  // A debugger's register access: any engine register, the doubles as 64 bits.
  std::uint64_t debugRegister(int unicornRegister) const;
  void setDebugRegister(int unicornRegister, std::uint64_t value);
  std::size_t peek(std::uint32_t address, std::span<std::uint8_t> out) { return bus_.peek(address, out); }
  bool poke(std::uint32_t address, std::span<const std::uint8_t> bytes);
  void requestStop() {
    stopRequested_ = true;
    raiseAttention();
  }
  // Asynchronous exceptions the test API forces (NMI, HardFault), with the cause to report.
  void force(unsigned exception, std::string cause) { exceptions_.force(exception, std::move(cause)); }

  std::uint64_t instructions() const { return instructions_; }
  // Times the engine was started: each stop (a run's end, an exception to take, a debugger's
  // stop, a slice of the front ends) costs a restart.
  std::uint64_t engineRuns() const { return engineRuns_; }
  // Cycles spent asleep in WFI or WFE (or on the return to thread mode with SLEEPONEXIT).
  Cycle sleepCycles() const { return sleepCycles_; }
  // Cycles of exception entries, returns and tail-chains.
  Cycle exceptionCycles() const { return exceptions_.overheadCycles(); }
  // The cycle at which the instruction that is accessing `address` started: every cycle the
  // model charged before it, none of its own. Outside a run (a debugger's access), now.
  Cycle accessCycle(std::uint32_t address);
  // Whether the processor is running code: an access now is its own, not a debugger's.
  bool executing() const { return engineRunning_; }
  static std::string engineVersion();
  std::uint32_t reg(int unicornRegister) const { return registers_.read(unicornRegister); }
  std::optional<std::uint32_t> readWord(std::uint32_t address) { return bus_.readWord(address); }
  bool writeWord(std::uint32_t address, std::uint32_t value) { return bus_.writeWord(address, value); }
  // The lowest address the main stack may use; reset paints from the word there up to the
  // initial SP.
  void setStackBase(std::uint32_t base) { stackBase_ = (base + 3) & ~std::uint32_t{3}; }
  std::uint32_t stackLowWater() const;
  std::uint32_t initialStackPointer() const { return initialSp_; }
  std::optional<StackUse> stackUse() const;
  Cycle longestMasked() const;
  const std::map<std::string, HandlerStats>& handlerStats() const { return exceptions_.handlerStats(); }
  std::vector<Unpredictable> unpredictable() const { return exceptions_.unpredictable(); }
  const std::optional<Parked>& parked() const { return parked_; }

 private:
  struct BusRead {
    Peripheral* peripheral = nullptr;
    std::uint32_t offset = 0;
  };
  // What the block hook needs of a block, priced once from its bytes; an entry of a
  // direct-mapped cache by address, the whole decode kept beside it for the blocks that need
  // more than their price.
  static constexpr std::size_t kPricedBlocks = 1 << 14;  // a power of two
  struct alignas(32) PricedBlock {  // one to a half cache line
    // blockKey() of the block when its price is all it needs, else a key no block has
    std::uint64_t quickKey = ~std::uint64_t{0};
    std::uint32_t address = ~0u;  // odd for code outside flash and ROM, priced at every pass
    std::uint32_t size = 0;
    std::uint32_t cycles = 0;
    std::uint32_t instructions = 0;
    AccessTail tail;
    std::int8_t firstAccessBase = -1;
    std::uint8_t refill = 0;  // P when a branch lands on it
    bool special = false;     // a loop the core may skip, a lone `b .`, a mask or FP change, a SEV
  };
  static_assert(sizeof(PricedBlock) == 32);
  enum class Stop { None, Engine, Condition, Debug };
  enum class Taken { None, Raised, Entered };
  // OnExit: SLEEPONEXIT on the return to thread mode; it wakes as WFI does.
  enum class Sleep : std::uint8_t { Awake, ForInterrupt, ForEvent, OnExit };
  struct EngineCloser {
    void operator()(uc_engine* engine) const { uc_close(engine); }
  };

  static uc_engine* openEngine();
  static void blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void observedBlockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void watchedInstructionHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void interruptHook(uc_engine*, std::uint32_t number, void* self);
  static bool invalidMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                std::int64_t value, void* self);

  void onPeripheralAccess(Peripheral& peripheral, std::uint32_t offset, bool write) override {
    refreshNextEvent_ = true;
    raiseAttention();
    // A new pass through a block starts the count again; the clock moves on with every block.
    if (accessStamp_ != instructions_) {
      accessStamp_ = instructions_;
      accessesInBlock_ = 0;
    }
    ++accessesInBlock_;
    if (!write) {
      ++busReads_;
      lastRead_ = {&peripheral, offset};
    }
  }
  std::uint32_t accessSite(std::uint32_t address) override { return siteOf(address, accessesInBlock_); }
  std::uint32_t siteOf(std::uint32_t address, unsigned ordinal);
  void onGatedAccess(const GatedAccess& access) override;
  void onUnmodelledAccess(const UnmodelledAccess& access) override;

  Taken takeException();
  void stopBefore(std::uint32_t address) override;
  void probed(std::uint32_t address, const std::optional<WatchHit>& watch) override;
  // The blocks a probe asks for, in place of the execution observer while it probes.
  class BlockProbe final : public ExecutionObserver {
   public:
    explicit BlockProbe(ProbeListener& listener) : listener_(listener) {}
    void onBlock(std::uint32_t address, std::uint32_t, Cycle cycle, std::uint64_t instructions) override {
      listener_(Boundary{cycle, instructions, address, cycle, instructions, std::nullopt});
    }

   private:
    ProbeListener& listener_;
  };
  void takeBackFrom(std::uint32_t address);
  RunResult debugResult(const DebugStop& stop) const;

  // The next block looks at everything before it runs (horizon_ 0 makes its one compare fail).
  void raiseAttention() {
    attention_ = true;
    horizon_ = 0;
  }
  static std::size_t slot(std::uint32_t address) { return (address >> 1) & (kPricedBlocks - 1); }
  static std::uint64_t blockKey(std::uint32_t address, std::uint32_t size) {
    return address | std::uint64_t{size} << 32;
  }
  bool quickBlock(std::uint32_t address, std::uint32_t size);
  void onBlock(std::uint32_t address, std::uint32_t size);
  const PricedBlock& priced(std::uint32_t address, std::uint32_t size);
  void price(PricedBlock& entry, std::uint32_t address, std::uint32_t size);
  bool specialBlock(const ThumbBlock& block, std::uint32_t address, std::uint32_t size);
  void forgetBlocks();
  void stopAtBlock(std::uint32_t address);
  uc_err startEngine(std::uint32_t pc);
  bool mustStopBefore(std::uint32_t address);
  void refreshNextEvent();
  bool attend(std::uint32_t address);
  void skipCountdown(const ThumbBlock& block, std::uint32_t address);
  bool skipPoll(const ThumbBlock& block, std::uint32_t address);
  bool steadyRead() const;
  bool stallCandidate() const;
  bool unmodelledRead() const;
  void reportStall(std::uint32_t address);
  std::string placeOf(std::uint32_t address) const;
  void onSleepHint(SleepHint hint);
  void startSleep(Sleep kind);
  void wake();
  void sleep();
  bool wakes();
  std::optional<std::string> nothingWakes() const;
  void reportSleepStall(const std::string& reason);
  bool resetIfRequested();
  void runWhenStopped();
  void onInterrupt(std::uint32_t number);
  bool semihostingCall(std::uint32_t pc);
  bool onInvalidMemory(uc_mem_type type, std::uint32_t address);

  ThumbBlock decodeBytes(std::uint32_t address, std::uint32_t size);
  void updateMask();
  void checkFloatingPointAccess();
  void handleEngineResult(uc_err result);
  void settle(const ExceptionOutcome& outcome);
  void park(std::uint32_t address);
  void lockUp(const std::string& cause);
  void saveRegisters(StateWriter& out) const;
  void restoreRegisters(StateReader& in);
  std::string nameAt(std::uint32_t address) const;
  RunResult result(StopReason reason) const;
  std::optional<StopReason> endedBy() const;

  VirtualClock& clock_;
  SystemControlSpace& scs_;
  Namer namer_;
  ExecutionObserver* observer_ = nullptr;
  ProbeListener probeListener_;
  BlockProbe blockProbe_{probeListener_};
  std::optional<ExecutionObserver*> observerBeforeProbe_;
  std::unique_ptr<uc_engine, EngineCloser> engine_;
  uc_hook blockHook_ = 0;
  std::vector<uc_hook> watchHooks_;
  Registers registers_;
  Bus bus_;
  ExceptionEntry exceptions_;
  SysTickModel sysTick_;
  DebugHooks debug_;
  std::optional<Semihosting> semihosting_;
  std::optional<int> exited_;
  std::optional<std::string> semihostingFault_;
  std::optional<std::uint32_t> stoppedAtBlock_;
  std::vector<PricedBlock> priced_;
  std::vector<ThumbBlock> decoded_;  // the same slots as priced_

  Cycle until_ = 0;
  const std::function<bool()>* condition_ = nullptr;
  std::optional<std::uint32_t> stopPc_;
  std::uint32_t startPc_ = 0;
  bool firstBlock_ = false;
  bool stopRequested_ = false;
  bool resetRequested_ = false;
  std::function<void()> systemReset_;
  std::vector<std::function<void()>> whenStopped_;
  Stop stop_ = Stop::None;

  std::uint64_t instructions_ = 0;
  std::uint64_t engineRuns_ = 0;
  bool engineRunning_ = false;
  Cycle blockStart_ = 0;  // the clock where the current block's own cycles began
  std::uint64_t accessStamp_ = ~std::uint64_t{0};
  unsigned accessesInBlock_ = 0;
  std::uint32_t lastBlockAddress_ = ~0u, lastBlockEnd_ = ~0u;
  bool refillPending_ = false;  // the last block may have branched: its refill is due
  std::optional<std::uint32_t> faultedAccess_;  // the engine stopped inside this load or store
  AccessTail lastTail_;
  unsigned busReads_ = 0;       // peripheral reads since the last block began
  BusRead lastRead_;
  std::uint32_t pollAddress_ = ~0u;  // the polling loop the processor is in, since pollingSince_
  Cycle pollingSince_ = 0;
  std::optional<std::string> stall_;
  Sleep sleep_ = Sleep::Awake;
  bool eventRegister_ = false;  // set by SEV, exception entry and return; WFE clears it
  Cycle sleepingSince_ = 0, sleepCycles_ = 0;
  std::uint32_t sleepPc_ = 0;  // where the processor goes on when it wakes
  bool maskMayChange_ = false, checkFloatingPoint_ = false;
  bool refreshNextEvent_ = true;
  bool attention_ = true;  // with horizon_ 0 while it is raised
  bool takeableChanged_ = true;
  Cycle horizon_ = 0;      // the next block at or past it looks at everything first
  Cycle nextEvent_ = 0;
  PriorityMasks masks_;
  Cycle maskedSince_ = 0, longestMasked_ = 0;

  std::optional<Fault> pendingFault_;
  std::optional<Parked> parked_;
  std::optional<std::string> trap_;
  bool strict_ = false;
  std::optional<std::string> strictStop_;
  std::string parkMessage_;
  std::uint32_t initialSp_ = 0;
  std::uint32_t stackBase_ = memory::kSramBase;
};

}  // namespace sim
