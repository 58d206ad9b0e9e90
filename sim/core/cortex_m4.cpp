#include "cortex_m4.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <utility>

#include "access_site.h"
#include "memory_map.h"
#include "sim/rom_image.h"

namespace sim {
namespace {

constexpr std::uint32_t kControlFpca = 1u << 2;
constexpr std::uint32_t kExcReturnPrefix = 0xFFFFFF00;
constexpr std::uint32_t kStackPaint = 0xDEADC0DE;

// Engine interrupt numbers (QEMU's EXCP_*) that the M-profile model reports.
constexpr std::uint32_t kEngineSupervisorCall = 2;
constexpr std::uint32_t kEnginePrefetchAbort = 3;
constexpr std::uint32_t kEngineBreakpoint = 7;
constexpr std::uint32_t kEngineExceptionExit = 8;

// A wait that nothing can end any more (a polling loop, a sleep) is reported after this long.
constexpr Cycle kStallCycles = kSystemClockHz / 10;
// busReads_ when the last pass's reads are not known to hold now: a run began or events ran.
constexpr unsigned kReadsUnknown = ~0u;
constexpr std::uint16_t kSemihostingCall = 0xBEAB;  // bkpt 0xAB

constexpr std::uint32_t kWordMask = ~std::uint32_t{3};
constexpr std::uint64_t kStopAddress = 0xFFFFFFFE;

}  // namespace

std::string CortexM4::engineVersion() {
  constexpr unsigned kByte = 0xFF;
  const unsigned packed = uc_version(nullptr, nullptr);  // major, minor, patch, extra: a byte each
  return "Unicorn " + std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & kByte) + "." +
         std::to_string((packed >> 8) & kByte);
}

uc_engine* CortexM4::openEngine() {
  uc_engine* engine = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine), "uc_open");
  // UC_MODE_MCLASS would select a Cortex-M33 in this Unicorn; the model must be set first.
  if (const uc_err result = uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4); result != UC_ERR_OK) {
    uc_close(engine);
    check(result, "cpu model");
  }
  return engine;
}

CortexM4::CortexM4(VirtualClock& clock, SystemControlSpace& scs, GateCheck clockEnabled)
    : clock_(clock),
      scs_(scs),
      engine_(openEngine()),
      registers_(engine_.get()),
      bus_(engine_.get(), clock, std::move(clockEnabled), *this),
      exceptions_(registers_, scs, bus_, clock, [this](std::uint32_t address) { return nameAt(address); }),
      sysTick_(clock, [this](std::uint32_t address) { return accessCycle(address); },
               [this] { scs_.pend(exception::kSysTick); }),
      debug_(engine_.get(), *this),
      priced_(kPricedBlocks),
      decoded_(kPricedBlocks) {
  uc_engine* engine = engine_.get();
  uc_hook hook;
  check(uc_hook_add(engine, &blockHook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), this, 1, 0),
        "block hook");
  check(uc_hook_add(engine, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interruptHook), this, 1, 0), "intr hook");
  check(uc_hook_add(engine, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalidMemoryHook), this, 1, 0),
        "memory hook");
  scs_.onTakeableChange([this] {
    takeableChanged_ = true;
    raiseAttention();
  });
  scs_.attachSysTick(&sysTick_);
  scs_.onSystemResetRequest([this] {
    resetRequested_ = true;
    raiseAttention();
  });
}

CortexM4::~CortexM4() {
  scs_.onTakeableChange(nullptr);
  scs_.onSystemResetRequest(nullptr);
  scs_.attachSysTick(nullptr);
}

// The observed run has a block hook of its own, so the plain one checks for no observer.
void CortexM4::setExecutionObserver(ExecutionObserver* observer) {
  uc_engine* engine = engine_.get();
  check(uc_hook_del(engine, blockHook_), "block hook");
  auto* hook = observer != nullptr ? observedBlockHook : blockHook;
  check(uc_hook_add(engine, &blockHook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(hook), this, 1, 0), "block hook");
  observer_ = observer;
  if (observer == nullptr) {
    for (uc_hook watch : watchHooks_) uc_hook_del(engine, watch);
    watchHooks_.clear();
  }
}

void CortexM4::watchInstructions(std::span<const std::uint32_t> addresses) {
  for (std::uint32_t address : addresses) {
    uc_hook hook;
    check(uc_hook_add(engine_.get(), &hook, UC_HOOK_CODE, reinterpret_cast<void*>(watchedInstructionHook), this,
                      address, address),
          "instruction hook");
    watchHooks_.push_back(hook);
  }
  // Translations made before the hooks would not call them.
  uc_ctl_remove_cache(engine_.get(), 0, memory::kSramBase);
}

std::optional<StackUse> CortexM4::stackUse() const {
  const bool inSram = memory::inSram(stackBase_) && initialSp_ > stackBase_ &&
                      initialSp_ <= memory::kSramBase + memory::kSramSize;
  if (!inSram) return std::nullopt;
  return StackUse{initialSp_, stackBase_, stackLowWater()};
}

std::uint32_t CortexM4::stackLowWater() const {
  if (!memory::inSram(stackBase_) || initialSp_ <= stackBase_ || !memory::inSram(initialSp_ - 4, 4))
    return initialSp_;
  for (std::uint32_t address = stackBase_; address < initialSp_; address += 4) {
    std::uint32_t word;
    std::memcpy(&word, bus_.hostBytes(address, 4), sizeof word);
    if (word != kStackPaint) return address;
  }
  return initialSp_;
}

Cycle CortexM4::longestMasked() const {
  return masks_.primask ? std::max(longestMasked_, clock_.now() - maskedSince_) : longestMasked_;
}

// Stores are buffered, so their fault is imprecise; loads fault precisely. The engine stops
// inside the load with the registers as the instructions before it left them and the PC at
// the block's start; the PC is set to the load once it has stopped, so the frame holds the
// load's address and nothing after it has run, as on the processor.
void CortexM4::onGatedAccess(const GatedAccess& access) {
  if (!access.write && !faultedAccess_) {
    faultedAccess_ = accessSite(access.address);
    uc_emu_stop(engine_.get());
  }
  if (pendingFault_) return;
  pendingFault_ = Fault{exception::kBusFault,
                        access.write ? fault::kImpreciseDataBusError : fault::kPreciseDataBusError,
                        access.write ? std::nullopt : std::optional<std::uint32_t>(access.address),
                        "bus fault: " + std::string(access.write ? "write to " : "read of ") +
                            access.peripheral->name() + " at " + memory::hex(access.address) +
                            " while its clock gate is off"};
}

std::uint32_t CortexM4::siteOf(std::uint32_t address, unsigned ordinal) {
  const std::uint32_t blockStart = lastBlockAddress_;
  const std::uint8_t* code = bus_.hostBytes(blockStart, lastBlockEnd_ - blockStart);
  if (code == nullptr) return blockStart;
  CoreRegisterValues values;
  constexpr unsigned kNumbered = 13;  // r0-r12 are consecutive in the engine's numbering
  for (unsigned n = 0; n < kNumbered; ++n) values[n] = registers_.read(UC_ARM_REG_R0 + static_cast<int>(n));
  values[kNumbered] = registers_.read(UC_ARM_REG_SP);
  values[kNumbered + 1] = registers_.read(UC_ARM_REG_LR);
  return findAccessSite({code, lastBlockEnd_ - blockStart}, blockStart, values, address, ordinal)
      .value_or(blockStart);
}

// The block's cycles were charged as it began: the instructions before the access are priced
// again from its bytes. A cycle saved or lost against the block before belongs to its first.
Cycle CortexM4::accessCycle(std::uint32_t address) {
  if (!engineRunning_ || lastBlockAddress_ == ~0u) return clock_.now();
  const std::uint32_t site = accessSite(address);
  const std::uint8_t* code = bus_.hostBytes(lastBlockAddress_, lastBlockEnd_ - lastBlockAddress_);
  if (code == nullptr || site <= lastBlockAddress_) return blockStart_;
  const std::span<const std::uint8_t> bytes{code, lastBlockEnd_ - lastBlockAddress_};
  const Cycle before = decodeThumbBlock(bytes.first(site - lastBlockAddress_)).cycles;
  const Cycle charged = clock_.now() - blockStart_;
  return blockStart_ + before + charged - decodeThumbBlock(bytes).cycles;
}

void CortexM4::onUnmodelledAccess(const UnmodelledAccess& access) {
  if (!strict_ || strictStop_) return;
  strictStop_ = "strict stop at cycle " + std::to_string(access.cycle) + ": " +
                describeUnmodelled(access, nameAt(access.pc)) + ", a register the model does not implement";
  // Stopping the engine inside an access would abandon the rest of the block with the PC at
  // its start; the stop comes before the next block instead.
  raiseAttention();
}

// ---------------------------------------------------------------------------------------------
// Reset and the run loop

void CortexM4::reset() {
  const auto sp = readWord(memory::kFlashBase);
  const auto entry = readWord(memory::kFlashBase + 4);
  initialSp_ = sp.value_or(0) & kWordMask;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) registers_.write(r, 0);
  registers_.write(UC_ARM_REG_CONTROL, 0);
  registers_.write(UC_ARM_REG_PRIMASK, 0);
  registers_.write(UC_ARM_REG_BASEPRI, 0);
  registers_.write(UC_ARM_REG_FAULTMASK, 0);
  registers_.setIpsr(0);
  registers_.write(UC_ARM_REG_XPSR_NZCVQG, 0);  // the flags are UNKNOWN after a reset: clear, as the board shows them
  registers_.write(UC_ARM_REG_SP, initialSp_);
  registers_.write(UC_ARM_REG_LR, ~0u);
  registers_.write(UC_ARM_REG_PC, entry.value_or(0) | 1u);
  scs_.reset();
  // Only the stack is painted: what lies below it is the image's own.
  if (stackUse()) {
    for (std::uint32_t address = stackBase_; address < initialSp_; address += 4) *bus_.sramWord(address) = kStackPaint;
  }
  masks_ = {};
  longestMasked_ = 0;
  exceptions_.reset();
  pendingFault_.reset();
  parked_.reset();
  trap_.reset();
  stall_.reset();
  exited_.reset();
  semihostingFault_.reset();
  wake();
  eventRegister_ = false;
  sleepCycles_ = 0;
  lastBlockAddress_ = lastBlockEnd_ = pollAddress_ = ~0u;
  refillPending_ = false;
  lastTail_ = {};
  forgetBlocks();
  sysTick_.reset();
  if ((entry.value_or(0) & 1u) == 0) {
    pendingFault_ = Fault{exception::kHardFault, fault::kInvalidState, std::nullopt,
                          "usage fault: reset vector " + memory::hex(entry.value_or(0)) + " is not a Thumb address"};
  }
}

namespace {

// In the order they are written back: CONTROL picks the stack before both stacks are set, so
// neither is lost to the bank switch; IPSR goes apart (setIpsr).
constexpr int kSavedRegisters[] = {
    UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
    UC_ARM_REG_R3, UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,
    UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_XPSR, UC_ARM_REG_FPSCR};
constexpr int kDoubles = 16;

}  // namespace

void CortexM4::saveRegisters(StateWriter& out) const {
  for (const int reg : kSavedRegisters) out.put(registers_.read(reg));
  out.put(registers_.read(UC_ARM_REG_IPSR));
  for (int d = 0; d < kDoubles; ++d) out.put(debugRegister(UC_ARM_REG_D0 + d));
}

void CortexM4::restoreRegisters(StateReader& in) {
  std::uint32_t pc = 0;
  for (const int reg : kSavedRegisters) {
    const auto value = in.get<std::uint32_t>();
    if (reg == UC_ARM_REG_PC) pc = value;
    if (reg == UC_ARM_REG_XPSR) registers_.write(UC_ARM_REG_XPSR_NZCVQG, value);  // its flags; IPSR follows
    else registers_.write(reg, reg == UC_ARM_REG_PC ? value | 1u : value);
  }
  registers_.setIpsr(in.get<std::uint32_t>());
  for (int d = 0; d < kDoubles; ++d) {
    const auto value = in.get<std::uint64_t>();
    uc_reg_write(engine_.get(), UC_ARM_REG_D0 + d, &value);
  }
  registers_.write(UC_ARM_REG_PC, pc | 1u);
}

void CortexM4::save(StateWriter& out, bool withFlash) {
  saveRegisters(out);
  out.put(withFlash);
  if (withFlash) out.putBytes(bus_.flash());
  out.putBytes(bus_.sram());
  exceptions_.save(out);
  for (const std::uint64_t count : {instructions_, sleepCycles_, sleepingSince_, maskedSince_, longestMasked_})
    out.put(count);
  out.put(sleep_);
  out.put(eventRegister_);
  out.put(sleepPc_);
  out.put(masks_);
  out.put(initialSp_);
  out.put(stackBase_);
  out.put(exited_);
  out.put(parked_.has_value());
  if (parked_) {
    out.putString(parked_->handler);
    out.putString(parked_->cause);
    out.put(parked_->cycle);
  }
  sysTick_.save(out);
  // Where the last block ended and what it left pending: a branch's refill, an access that the
  // next block's first may overlap. A board stopped inside a block (a step, a breakpoint) goes
  // on with these.
  out.put(lastBlockAddress_);
  out.put(lastBlockEnd_);
  out.put(refillPending_);
  out.put(lastTail_.endsWithAccess);
  out.put(lastTail_.lastLoadTarget);
}

void CortexM4::restore(StateReader& in) {
  restoreRegisters(in);
  if (in.get<bool>()) in.getBytesInto(bus_.flash());
  in.getBytesInto(bus_.sram());
  exceptions_.restore(in);
  for (std::uint64_t* count : {&instructions_, &sleepCycles_, &sleepingSince_, &maskedSince_, &longestMasked_})
    in.get(*count);
  in.get(sleep_);
  in.get(eventRegister_);
  in.get(sleepPc_);
  in.get(masks_);
  in.get(initialSp_);
  in.get(stackBase_);
  in.get(exited_);
  parked_.reset();
  if (in.get<bool>()) {
    Parked parked;
    parked.handler = in.getString();
    parked.cause = in.getString();
    in.get(parked.cycle);
    parked_ = std::move(parked);
  }
  sysTick_.restore(in);
  in.get(lastBlockAddress_);
  in.get(lastBlockEnd_);
  in.get(refillPending_);
  in.get(lastTail_.endsWithAccess);
  in.get(lastTail_.lastLoadTarget);
  // Nothing the last run learnt of the code or the loop it was in holds for the restored board.
  pendingFault_.reset();
  trap_.reset();
  stall_.reset();
  semihostingFault_.reset();
  pollAddress_ = ~0u;
  uc_ctl_remove_cache(engine_.get(), memory::kFlashBase, std::uint64_t{memory::kFlashBase} + memory::kFlashSize);
  forgetBlocks();
  maskMayChange_ = takeableChanged_ = refreshNextEvent_ = true;
  raiseAttention();
}

RunResult CortexM4::result(StopReason reason) const {
  std::string message;
  if (reason == StopReason::Parked) message = parkMessage_;
  if (reason == StopReason::RomTrap) message = trap_.value_or("");
  if (reason == StopReason::Unmodelled) message = strictStop_.value_or("");
  if (reason == StopReason::Stalled) message = stall_.value_or("");
  if (reason == StopReason::SemihostingFault) message = semihostingFault_.value_or("");
  RunResult outcome{reason, clock_.now(), message};
  if (reason == StopReason::Exited) outcome.exitStatus = exited_;
  return outcome;
}

RunResult CortexM4::run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc) {
  until_ = until;
  condition_ = condition;
  stopPc_ = stopPc;
  startPc_ = registers_.read(UC_ARM_REG_PC);
  firstBlock_ = true;
  stopRequested_ = false;
  refreshNextEvent_ = true;
  raiseAttention();
  debug_.beginRun(startPc_, false);
  const struct EndRun {
    DebugHooks& hooks;
    ~EndRun() { hooks.endRun(); }
  } endRun{debug_};
  for (;;) {
    runWhenStopped();
    if (resetIfRequested()) continue;
    if (const auto ended = endedBy()) return result(*ended);
    if (strictStop_) {
      RunResult stopped = result(StopReason::Unmodelled);
      strictStop_.reset();  // the next run goes on past the access
      return stopped;
    }
    if (stall_) return result(StopReason::Stalled);
    clock_.runDue();
    busReads_ = kReadsUnknown;
    refreshNextEvent_ = true;
    raiseAttention();
    if (stopRequested_ || clock_.now() >= until_) return result(StopReason::TimeUp);
    if (condition_ != nullptr && (*condition_)()) return result(StopReason::ConditionMet);
    if (takeException() != Taken::None) continue;
    if (sleep_ != Sleep::Awake) {
      sleep();
      continue;
    }
    stop_ = Stop::None;
    const uc_err outcome = startEngine(registers_.read(UC_ARM_REG_PC));
    if (stop_ == Stop::Condition) return result(StopReason::ConditionMet);
    if (stop_ == Stop::Debug) return debugResult(*debug_.takeStop());
    handleEngineResult(outcome);
  }
}

// A pending fault is raised (it pends its handler), else the exception due first is entered.
CortexM4::Taken CortexM4::takeException() {
  if (pendingFault_) {
    const Fault fault = *pendingFault_;
    pendingFault_.reset();
    if (auto cause = exceptions_.raise(fault, masks_)) lockUp(*cause);
    return Taken::Raised;
  }
  if (const auto next = scs_.nextToTake(masks_)) {
    // Exception entry ends a sleep and, as its return will, sets the event register.
    wake();
    eventRegister_ = true;
    settle(exceptions_.enter(*next, masks_));
    refillPending_ = false;  // the entry's cycles include fetching the handler
    return Taken::Entered;
  }
  return Taken::None;
}

RunResult CortexM4::step() {
  until_ = ~Cycle{0};
  condition_ = nullptr;
  stopPc_.reset();
  stopRequested_ = false;
  // Whatever stops the engine before the instruction starts (a due event, an interrupt it
  // makes takeable) is dealt with and the instruction tried again; this bounds the retries.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    runWhenStopped();
    if (resetIfRequested()) return result(StopReason::Stepped);
    if (const auto ended = endedBy()) return result(*ended);
    clock_.runDue();
    refreshNextEvent_ = true;
    raiseAttention();
    if (maskMayChange_) updateMask();  // a CPS just before the stop may have let one in
    wake();  // a debug event wakes a sleeping processor
    const Taken taken = takeException();
    if (taken == Taken::Entered && !parked_ && !pendingFault_) return result(StopReason::Stepped);
    if (taken != Taken::None) continue;
    stop_ = Stop::None;
    firstBlock_ = true;
    startPc_ = registers_.read(UC_ARM_REG_PC);
    debug_.beginRun(startPc_, true);
    const uc_err outcome = startEngine(startPc_);
    const bool started = debug_.stepStarted();
    debug_.endRun();
    debug_.takeStop();
    handleEngineResult(outcome);
    // A fault the instruction raised is taken as part of the step, as the processor would.
    if (exited_ || semihostingFault_) return result(*endedBy());
    if (started && !pendingFault_ && !parked_ && !trap_) return result(StopReason::Stepped);
  }
  return result(endedBy().value_or(StopReason::Stepped));
}

bool CortexM4::exceptionDue() {
  clock_.runDue();
  if (maskMayChange_) updateMask();
  return pendingFault_.has_value() || scs_.nextToTake(masks_).has_value();
}

// What ends every run from now on, until a reset.
std::optional<StopReason> CortexM4::endedBy() const {
  if (parked_) return StopReason::Parked;
  if (trap_) return StopReason::RomTrap;
  if (exited_) return StopReason::Exited;
  if (semihostingFault_) return StopReason::SemihostingFault;
  return std::nullopt;
}

RunResult CortexM4::debugResult(const DebugStop& stop) const {
  RunResult outcome = result(stop.reason);
  outcome.watch = stop.watch;
  return outcome;
}

void CortexM4::probe(const ProbeRequest& request, ProbeListener listener) {
  endProbe();
  probeListener_ = std::move(listener);
  if (request.blocks) {
    observerBeforeProbe_ = observer_;
    setExecutionObserver(&blockProbe_);
  }
  debug_.setProbe(request);
}

void CortexM4::endProbe() {
  debug_.clearProbe();
  if (observerBeforeProbe_) setExecutionObserver(*std::exchange(observerBeforeProbe_, std::nullopt));
  probeListener_ = nullptr;
}

namespace {

// The IT instruction whose block holds the instruction at `offset`, or `offset` itself when
// none does: the engine cannot stop between the instructions an IT makes conditional.
std::uint32_t stoppableOffset(std::span<const std::uint8_t> code, std::uint32_t offset) {
  constexpr std::uint16_t kIfThen = 0xBF00, kHintMask = 0xFF00, kItMask = 0xF;
  std::uint32_t at = 0, ifThen = 0;
  unsigned shadow = 0;
  while (at < offset && at + 2 <= code.size()) {
    const std::uint16_t hw = thumbHalfword(code, at);
    if (shadow > 0) {
      --shadow;
    } else if ((hw & kHintMask) == kIfThen && (hw & kItMask) != 0) {
      ifThen = at;
      shadow = 4 - static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(hw & kItMask)));
    }
    at += (hw >> 11) >= 0x1D ? 4 : 2;  // a 32-bit encoding's first halfword
  }
  return shadow > 0 ? ifThen : offset;
}

}  // namespace

// The block hook charged the whole block before its first instruction; the boundary before
// the instruction at `address` is where a stop there would leave the clock (takeBackFrom). An
// access inside an IT block is told at its IT; the instructions it covers are no boundaries.
void CortexM4::probed(std::uint32_t address, const std::optional<WatchHit>& watch) {
  if (!probeListener_ || address < lastBlockAddress_ || address >= lastBlockEnd_) return;
  const std::uint32_t size = lastBlockEnd_ - lastBlockAddress_;
  const std::uint8_t* code = bus_.hostBytes(lastBlockAddress_, size);
  std::vector<std::uint8_t> copy;
  if (code == nullptr) {  // the device ROM is the engine's own
    copy.resize(size);
    if (uc_mem_read(engine_.get(), lastBlockAddress_, copy.data(), size) != UC_ERR_OK) return;
    code = copy.data();
  }
  const std::span<const std::uint8_t> bytes{code, size};
  const std::uint32_t stoppable = lastBlockAddress_ + stoppableOffset(bytes, address - lastBlockAddress_);
  if (stoppable != address && !watch) return;
  address = stoppable;
  const ThumbBlock whole = decodeThumbBlock(bytes);
  const std::uint64_t before = instructions_ - whole.instructions;
  Boundary boundary{blockStart_, before, address, blockStart_, before, watch};
  if (address != lastBlockAddress_) {
    const ThumbBlock ran = decodeThumbBlock(bytes.first(address - lastBlockAddress_));
    boundary.cycle = clock_.now() - (whole.cycles - ran.cycles);
    boundary.instructions += ran.instructions;
  }
  probeListener_(boundary);
}

void CortexM4::stopBefore(std::uint32_t address) {
  takeBackFrom(address);
  stop_ = Stop::Debug;
  uc_emu_stop(engine_.get());
}

// The block hook charged the whole block in advance; what follows `address` in it has not run.
// A cost depends only on the instructions before it, so the part that ran costs what a block
// of just that part would.
void CortexM4::takeBackFrom(std::uint32_t address) {
  if (address >= lastBlockAddress_ && address < lastBlockEnd_) {
    const ThumbBlock whole = decodeBytes(lastBlockAddress_, lastBlockEnd_ - lastBlockAddress_);
    const ThumbBlock ran = decodeBytes(lastBlockAddress_, address - lastBlockAddress_);
    clock_.takeBack(whole.cycles - ran.cycles);
    instructions_ -= whole.instructions - ran.instructions;
    lastBlockEnd_ = address;
    lastTail_ = accessTail(ran);
  }
}

std::uint64_t CortexM4::debugRegister(int unicornRegister) const {
  std::uint64_t value = 0;
  uc_reg_read(engine_.get(), unicornRegister, &value);
  return value;
}

void CortexM4::setDebugRegister(int unicornRegister, std::uint64_t value) {
  uc_reg_write(engine_.get(), unicornRegister, &value);
  // The masks and takeable interrupts are looked at again before the next instruction.
  maskMayChange_ = true;
  takeableChanged_ = true;
  raiseAttention();
  updateMask();
}

bool CortexM4::poke(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  if (!bus_.poke(address, bytes)) return false;
  if (memory::inFlash(address, bytes.size())) {
    // Code may have changed: translated and decoded blocks of it are stale.
    uc_ctl_remove_cache(engine_.get(), address, std::uint64_t{address} + bytes.size());
    forgetBlocks();
  }
  return true;
}

void CortexM4::handleEngineResult(uc_err outcome) {
  if (trap_ || pendingFault_) return;
  const std::uint32_t pc = registers_.read(UC_ARM_REG_PC);
  // WFI stops the engine as a halt and WFE as an invalid instruction, both with the PC past
  // them at the end of their block.
  if ((outcome == UC_ERR_OK || outcome == UC_ERR_INSN_INVALID) && pc == lastBlockEnd_ && !stoppedAtBlock_) {
    priced(lastBlockAddress_, lastBlockEnd_ - lastBlockAddress_);
    const SleepHint hint = decoded_[slot(lastBlockAddress_)].sleepHint;
    if (hint != SleepHint::None) {
      onSleepHint(hint);
      return;
    }
  }
  if (outcome == UC_ERR_OK) return;
  if (outcome == UC_ERR_INSN_INVALID) {
    // YIELD comes back as invalid too.
    const std::uint8_t* previous = bus_.hostBytes(pc - 2, 2);
    if (pc == lastBlockEnd_ && previous != nullptr && isThumbHint(thumbHalfword({previous, 2}, 0)))
      return;
    pendingFault_ = Fault{exception::kUsageFault, fault::kUndefinedInstruction, std::nullopt,
                          "usage fault: undefined instruction at " + memory::hex(pc)};
    return;
  }
  pendingFault_ = Fault{exception::kHardFault, 0, std::nullopt,
                        std::string("engine stopped: ") + uc_strerror(outcome) + " near " + memory::hex(pc)};
}

// A lockup stops the engine if it is running; a fault waits for the run loop.
void CortexM4::settle(const ExceptionOutcome& outcome) {
  if (outcome.fault) pendingFault_ = outcome.fault;
  if (outcome.lockUp) {
    lockUp(*outcome.lockUp);
    uc_emu_stop(engine_.get());
  }
}

// ---------------------------------------------------------------------------------------------
// Engine hooks

void CortexM4::blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  auto* core = static_cast<CortexM4*>(self);
  if (!core->quickBlock(static_cast<std::uint32_t>(address), size))
    core->onBlock(static_cast<std::uint32_t>(address), size);
}

void CortexM4::observedBlockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  auto* core = static_cast<CortexM4*>(self);
  core->observer_->onBlock(static_cast<std::uint32_t>(address), size, core->clock_.now(), core->instructions_);
  if (!core->quickBlock(static_cast<std::uint32_t>(address), size))
    core->onBlock(static_cast<std::uint32_t>(address), size);
}

void CortexM4::watchedInstructionHook(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto* core = static_cast<CortexM4*>(self);
  if (core->observer_ != nullptr)
    core->observer_->onInstruction(static_cast<std::uint32_t>(address), core->registers_.read(UC_ARM_REG_APSR));
}

// Most blocks need only their price: one known, plain and not reaching horizon_. Changes
// nothing unless it charges the whole block; onBlock does the rest. Whatever leaves no refill
// pending or counts a bus read (a run's start, an exception's entry or return, a stop, a
// peripheral access) raises attention first, so here a refill is pending and no read counted.
inline bool CortexM4::quickBlock(std::uint32_t address, std::uint32_t size) {
  const PricedBlock& block = priced_[slot(address)];
  if (block.quickKey != blockKey(address, size)) return false;
  const bool branched = address != lastBlockEnd_;
  const Cycle start = clock_.now() + (branched ? block.refill : 0);
  if (start >= horizon_) return false;
  const Cycle cost = block.cycles - (branched ? 0 : pipelinedWith(lastTail_, block.firstAccessBase));
  lastBlockAddress_ = address;
  lastBlockEnd_ = address + size;
  lastTail_ = block.tail;
  blockStart_ = start;
  clock_.advanceBy(start - clock_.now() + cost);
  instructions_ += block.instructions;
  return true;
}

// The hot path: most blocks need only their price. A block that does not start where the last
// one ended was reached by a taken branch, whose pipeline refill is charged now that its target
// is known; one that does may start with a load or store that overlaps the last one's, a cycle
// saved. Everything that can need a look before a block (bus accesses, mask or FP changes,
// faults, a due event, the run's end) raises attention or lies beyond horizon_.
void CortexM4::onBlock(std::uint32_t address, std::uint32_t size) {
  const PricedBlock& block = priced(address, size);
  Cycle cost = block.cycles;
  if (address != lastBlockEnd_) {
    if (refillPending_) clock_.advanceBy(block.refill);
  } else {
    cost -= pipelinedWith(lastTail_, block.firstAccessBase);
  }
  refillPending_ = false;
  if (clock_.now() >= horizon_ && attend(address)) {
    stopAtBlock(address);
    return;
  }
  if (block.special && specialBlock(decoded_[slot(address)], address, size)) return;
  lastBlockAddress_ = address;
  lastBlockEnd_ = address + size;
  refillPending_ = true;
  lastTail_ = block.tail;
  busReads_ = 0;
  blockStart_ = clock_.now();
  clock_.advanceBy(cost);
  instructions_ += block.instructions;
}

// A lone `b .` in a handler parks the processor; a delay or polling loop may be skipped; a
// block that may change the masks or use the FPU has them looked at before the next one; a SEV
// sets the event register.
// Returns true when the engine is stopped here.
bool CortexM4::specialBlock(const ThumbBlock& block, std::uint32_t address, std::uint32_t size) {
  if (block.branchesToItself && address == lastBlockAddress_ && scs_.inHandler()) {
    park(address);
    stopAtBlock(address);
    return true;
  }
  // The polling loop the processor is in ends with any other block.
  if (block.pollsInPlace && address != lastBlockAddress_) pollAddress_ = ~0u;
  // A skipped pass could hide a breakpoint or a watched access, or end a step early.
  if (!attention_) {
    if (block.countdownRegister >= 0 && !debug_.guards(address, size, false)) skipCountdown(block, address);
    if (block.pollsInPlace && !debug_.guards(address, size, true) && skipPoll(block, address)) {
      stopAtBlock(address);
      return true;
    }
  }
  eventRegister_ |= block.signalsEvent;
  if (block.changesMask || block.usesFloatingPoint) {
    maskMayChange_ = block.changesMask;
    checkFloatingPoint_ = block.usesFloatingPoint && !scs_.floatingPointEnabled();
    raiseAttention();
  }
  return false;
}

// The engine leaves the PC at an earlier block's start when it stops from this hook while any
// code hook (a breakpoint) exists, so the PC is set once it has stopped (a PC write inside a
// hook would have the engine throw away its translations).
void CortexM4::stopAtBlock(std::uint32_t address) {
  stoppedAtBlock_ = address;
  uc_emu_stop(engine_.get());
}

uc_err CortexM4::startEngine(std::uint32_t pc) {
  ++engineRuns_;
  stoppedAtBlock_.reset();
  engineRunning_ = true;
  const uc_err outcome = uc_emu_start(engine_.get(), pc | 1u, kStopAddress, 0, 0);
  engineRunning_ = false;
  if (stoppedAtBlock_) registers_.write(UC_ARM_REG_PC, *stoppedAtBlock_ | 1u);
  if (const auto access = std::exchange(faultedAccess_, std::nullopt)) {
    registers_.write(UC_ARM_REG_PC, *access | 1u);
    takeBackFrom(*access);
  }
  return outcome;
}

// A delay loop `subs rN, #1; bne .-2` touches nothing but rN and the flags, so every pass
// that would start before the next event or the run's end is taken at once: rN is lowered
// by those passes and the clock advanced by their cycles each (the branch's refill included);
// the last pass runs for real and sets the flags itself. Instruction counts and event times
// are exactly those of running every pass.
void CortexM4::skipCountdown(const ThumbBlock& block, std::uint32_t address) {
  constexpr std::uint64_t kMinimumSkip = 8;
  constexpr std::uint64_t kFullWrap = std::uint64_t{1} << 32;  // subs from 0 wraps round
  const Cycle pass = block.cycles + refillCycles(block, address);
  const int unicornReg = UC_ARM_REG_R0 + block.countdownRegister;
  const std::uint32_t count = registers_.read(unicornReg);
  const std::uint64_t passes = count == 0 ? kFullWrap : count;
  const Cycle unattended = (horizon_ - clock_.now() + pass - 1) / pass;
  const std::uint64_t skip = std::min<std::uint64_t>(passes, unattended) - 1;
  if (skip < kMinimumSkip) return;
  registers_.write(unicornReg, static_cast<std::uint32_t>(passes - skip));
  clock_.advanceTo(clock_.now() + skip * pass);
  instructions_ += skip * block.instructions;
}

// A polling loop's pass that loads what the pass before it loaded leaves the registers as
// that pass did, and what it loads from a peripheral can change only at an event (a frame
// end, a time-out, a press, an interrupt's handler), from SRAM only at an interrupt. A pass
// reads with the clock at its end, so every pass whose end comes before the next event sees
// the old value and is taken at once; the first pass that may see the change runs for real.
// Returns true when the processor has stalled here.
bool CortexM4::skipPoll(const ThumbBlock& block, std::uint32_t address) {
  constexpr std::uint64_t kMinimumSkip = 4;
  if (address != lastBlockAddress_) return false;
  const bool steady = busReads_ == 0 || (busReads_ == 1 && steadyRead());
  if (!steady && !(busReads_ == 1 && unmodelledRead())) return false;
  const Cycle now = clock_.now();
  const Cycle pass = block.cycles + refillCycles(block, address);
  if (pollAddress_ != address) {
    pollAddress_ = address;
    pollingSince_ = now - pass;
  }
  Cycle end = until_;
  if (stallCandidate()) {
    const Cycle stallAt = pollingSince_ + kStallCycles;
    if (now >= stallAt) {
      reportStall(address);
      return true;
    }
    end = std::min(end, stallAt);
  }
  if (!steady) return false;  // an unmodelled register's reads are counted: every pass runs
  // The pass left to run for real starts before the event, so the passes taken at once read
  // (at their ends, a refill earlier) before it too.
  const Cycle horizon = std::min(end, nextEvent_);
  const std::uint64_t skip = horizon > now ? (horizon - now - 1) / pass : 0;
  if (skip < kMinimumSkip) return false;
  clock_.advanceTo(now + skip * pass);
  instructions_ += skip * block.instructions;
  return false;
}

// A register that holds between events; an unmodelled one is counted at every access, so
// its passes are not skipped.
bool CortexM4::steadyRead() const {
  const Peripheral& peripheral = *lastRead_.peripheral;
  return peripheral.implements(lastRead_.offset) && peripheral.holdsBetweenEvents(lastRead_.offset);
}

bool CortexM4::unmodelledRead() const { return !lastRead_.peripheral->implements(lastRead_.offset); }

// No interrupt could be taken, and: the loop reads only memory (which only a handler could
// write), or a register no model implements (it never changes), or a register that nothing
// outside reaches and no coming event could change.
bool CortexM4::stallCandidate() const {
  const bool noHandler = masks_.primask || !scs_.anyInterruptEnabled();
  if (busReads_ == 0) return noHandler;
  if (busReads_ != 1) return false;
  if (unmodelledRead()) return noHandler;
  if (lastRead_.peripheral->hasOutsideInputs() || clock_.hasStateEvents()) return false;
  return noHandler;
}

// The function a wait is in, by name where the image has one, else by address; with its caller.
std::string CortexM4::placeOf(std::uint32_t address) const {
  std::string where = nameAt(address);
  const std::string code = address >= memory::kRomBase && address < memory::kSramBase ? "device ROM code" : "code";
  where = where.empty() ? code + " at " + memory::hex(address) : where + " (" + memory::hex(address) + ")";
  // The device ROM has no symbols: its caller names the wait. The return address may be the
  // first of the next function, the call's last halfword is not.
  const std::uint32_t call = (registers_.read(UC_ARM_REG_LR) & ~1u) - 2;
  const std::string callerName = nameAt(call);
  if (!callerName.empty() && callerName != nameAt(address)) where += ", called from " + callerName;
  return where;
}

void CortexM4::reportStall(std::uint32_t address) {
  const std::string noHandler = masks_.primask ? "PRIMASK keeps every interrupt from being taken" : "no interrupt is enabled";
  std::string polled = "memory", why;
  if (busReads_ == 0) {
    why = "nothing can change what it reads any more: no handler can run to write it, " + noHandler;
  } else {
    const Peripheral& peripheral = *lastRead_.peripheral;
    polled = peripheral.name() + " register " + memory::hex(peripheral.base() + lastRead_.offset) + " (offset " +
             memory::hex(lastRead_.offset) + ")";
    why = unmodelledRead() ? "which no model implements, so it never changes, and no handler can run: " + noHandler
                           : "and nothing can change it any more: no event is scheduled, no interrupt can be taken, "
                             "no board input reaches " + peripheral.name();
  }
  stall_ = "processor stalled in " + placeOf(address) + ": it polls " + polled + " since cycle " +
           std::to_string(pollingSince_) + " (" + std::to_string(secondsFromCycles(pollingSince_)) + " s), " + why;
}

// WFE with the event register set clears it and goes on; otherwise WFE and WFI sleep.
void CortexM4::onSleepHint(SleepHint hint) {
  if (hint == SleepHint::WaitForEvent) {
    // Both are taken: the event a pend signalled is the register's too.
    const bool signalled = std::exchange(eventRegister_, false);
    const bool pended = scs_.takePendEvent();
    if (!signalled && !pended) startSleep(Sleep::ForEvent);
    return;
  }
  startSleep(Sleep::ForInterrupt);
}

void CortexM4::startSleep(Sleep kind) {
  sleep_ = kind;
  scs_.coreDebug().setSleeping(true);
  sleepingSince_ = clock_.now();
  sleepPc_ = registers_.read(UC_ARM_REG_PC) & ~1u;
}

void CortexM4::wake() {
  sleep_ = Sleep::Awake;
  scs_.coreDebug().setSleeping(false);
}

// Asleep, nothing runs: the clock goes straight to the next event (which may pend what wakes
// the processor), the run's end, or the moment the sleep counts as a stall. An exception that
// can be taken has been entered by now, which woke it.
void CortexM4::sleep() {
  if (wakes()) {
    wake();
    return;
  }
  const Cycle now = clock_.now();
  Cycle until = std::min(until_, clock_.nextEventAt().value_or(~Cycle{0}));
  if (const auto reason = nothingWakes()) {
    const Cycle stallAt = sleepingSince_ + kStallCycles;
    if (now >= stallAt) {
      reportSleepStall(*reason);
      return;
    }
    until = std::min(until, stallAt);
  }
  clock_.advanceTo(until);
  sleepCycles_ += until - now;
}

// WFI wakes for an exception that would preempt but for PRIMASK (it is then not taken); WFE
// for an event: with SEVONPEND, an exception newly pending.
bool CortexM4::wakes() {
  if (sleep_ == Sleep::ForEvent) return scs_.takePendEvent();
  PriorityMasks unmasked = masks_;
  unmasked.primask = false;
  return scs_.nextToTake(unmasked).has_value();
}

// Why nothing can end the sleep any more; nullopt while something may.
std::optional<std::string> CortexM4::nothingWakes() const {
  const bool forEvent = sleep_ == Sleep::ForEvent;
  if (forEvent && scs_.pendingSignalsEvent()) return std::nullopt;  // any line that pends wakes it
  if (!scs_.anyInterruptEnabled()) return "no interrupt is enabled";
  if (forEvent && masks_.primask) return "PRIMASK keeps every interrupt from being taken and SEVONPEND is clear";
  return std::nullopt;
}

void CortexM4::reportSleepStall(const std::string& reason) {
  const bool onExit = sleep_ == Sleep::OnExit;
  const char* how = onExit ? "on its return to thread mode (SLEEPONEXIT)" : sleep_ == Sleep::ForEvent ? "in wfe" : "in wfi";
  // The instruction that slept, or where thread mode goes on.
  const std::uint32_t at = onExit ? sleepPc_ : sleepPc_ - 2;
  stall_ = "processor stalled in " + placeOf(at) + ": it sleeps " + how + " since cycle " +
           std::to_string(sleepingSince_) + " (" + std::to_string(secondsFromCycles(sleepingSince_)) +
           " s), and nothing can wake it any more: " + reason;
}

// Returns true when the engine must stop before the block at `address`.
bool CortexM4::attend(std::uint32_t address) {
  attention_ = stopPc_.has_value() || condition_ != nullptr;
  if (maskMayChange_) updateMask();
  if (checkFloatingPoint_) checkFloatingPointAccess();
  if (refreshNextEvent_) refreshNextEvent();
  if (nextEvent_ <= clock_.now()) {
    clock_.runDue();
    busReads_ = kReadsUnknown;
    refreshNextEvent();
  }
  const bool stop = mustStopBefore(address);
  firstBlock_ = false;
  horizon_ = attention_ ? 0 : std::min(until_, nextEvent_);
  return stop;
}

// Events are scheduled only by peripherals (from a bus access or another event) and by the
// API between runs, so the next one is looked up again only after those.
void CortexM4::refreshNextEvent() {
  refreshNextEvent_ = false;
  nextEvent_ = clock_.nextEventAt().value_or(~Cycle{0});
}

bool CortexM4::mustStopBefore(std::uint32_t address) {
  if (pendingFault_ || stopRequested_ || resetRequested_ || !whenStopped_.empty() || strictStop_ || exited_ ||
      sleep_ != Sleep::Awake || clock_.now() >= until_) {
    stop_ = Stop::Engine;
    return true;
  }
  if (std::exchange(takeableChanged_, false) && scs_.nextToTake(masks_)) {
    stop_ = Stop::Engine;
    return true;
  }
  const bool atStopPc = stopPc_ && address == *stopPc_ && !(firstBlock_ && address == startPc_);
  if (atStopPc || (condition_ != nullptr && (*condition_)())) {
    stop_ = Stop::Condition;
    return true;
  }
  return false;
}

const CortexM4::PricedBlock& CortexM4::priced(std::uint32_t address, std::uint32_t size) {
  PricedBlock& entry = priced_[slot(address)];
  if (entry.address != address || entry.size != size) price(entry, address, size);
  return entry;
}

// Flash and ROM change only by a load or a debugger's write, which forget every price; code
// elsewhere may rewrite itself, so it is priced again at every pass.
void CortexM4::price(PricedBlock& entry, std::uint32_t address, std::uint32_t size) {
  const ThumbBlock& block = decoded_[slot(address)] = decodeBytes(address, size);
  const bool fixedCode = memory::inFlash(address, size) || (address >= memory::kRomBase && address < memory::kSramBase);
  entry = {~std::uint64_t{0},
           fixedCode ? address : address | 1u,
           size,
           block.cycles,
           block.instructions,
           accessTail(block),
           static_cast<std::int8_t>(block.firstAccessBase),
           static_cast<std::uint8_t>(refillCycles(block, address)),
           block.branchesToItself || block.countdownRegister >= 0 || block.pollsInPlace || block.changesMask ||
               block.usesFloatingPoint || block.signalsEvent};
  if (fixedCode && !entry.special) entry.quickKey = blockKey(address, size);
}

void CortexM4::forgetBlocks() { std::fill(priced_.begin(), priced_.end(), PricedBlock{}); }

ThumbBlock CortexM4::decodeBytes(std::uint32_t address, std::uint32_t size) {
  std::vector<std::uint8_t> code(size);
  if (const std::uint8_t* bytes = bus_.hostBytes(address, size)) {
    std::copy(bytes, bytes + size, code.begin());
  } else {
    uc_mem_read(engine_.get(), address, code.data(), size);
  }
  return decodeThumbBlock(code);
}

void CortexM4::updateMask() {
  maskMayChange_ = false;
  const PriorityMasks now{(registers_.read(UC_ARM_REG_PRIMASK) & 1u) != 0,
                          static_cast<std::uint8_t>(registers_.read(UC_ARM_REG_BASEPRI)),
                          (registers_.read(UC_ARM_REG_FAULTMASK) & 1u) != 0};
  if (now.primask != masks_.primask) {
    if (observer_ != nullptr) observer_->onMask(now.primask, clock_.now());
    if (now.primask) {
      maskedSince_ = clock_.now();
    } else {
      longestMasked_ = std::max(longestMasked_, clock_.now() - maskedSince_);
    }
  }
  masks_ = now;
  takeableChanged_ = true;  // an unmask can make a pending interrupt takeable
}

void CortexM4::checkFloatingPointAccess() {
  checkFloatingPoint_ = false;
  // Unicorn does not enforce CPACR, but it marks the FPU context active on any FP instruction.
  if ((registers_.read(UC_ARM_REG_CONTROL) & kControlFpca) == 0 || pendingFault_) return;
  pendingFault_ = Fault{exception::kUsageFault, fault::kNoCoprocessor, std::nullopt,
                        "usage fault: floating-point instruction near " + memory::hex(lastBlockAddress_) +
                            " while CPACR denies CP10/CP11"};
}

void CortexM4::whenStopped(std::function<void()> action) {
  if (!engineRunning_) {
    action();
    return;
  }
  whenStopped_.push_back(std::move(action));
  raiseAttention();
}

void CortexM4::runWhenStopped() {
  for (const auto& action : std::exchange(whenStopped_, {})) action();
}

bool CortexM4::resetIfRequested() {
  if (!std::exchange(resetRequested_, false)) return false;
  if (systemReset_) {
    systemReset_();
  } else {
    reset();
  }
  return true;
}

void CortexM4::interruptHook(uc_engine*, std::uint32_t number, void* self) {
  static_cast<CortexM4*>(self)->onInterrupt(number);
}

void CortexM4::onInterrupt(std::uint32_t number) {
  raiseAttention();
  const std::uint32_t pc = registers_.read(UC_ARM_REG_PC);
  const bool returning = (number == kEngineExceptionExit || number == kEnginePrefetchAbort) &&
                         (pc & kExcReturnPrefix) == kExcReturnPrefix && scs_.inHandler();
  if (returning) {
    settle(exceptions_.exceptionReturn(pc | 1u, masks_));
    refillPending_ = false;  // so do a return's and a tail-chain's
    eventRegister_ = true;
    if (!scs_.inHandler() && scs_.sleepsOnExit() && !pendingFault_ && !parked_) {
      // The return to thread mode sleeps at once (the engine stops before the block it returns
      // to); the frame is unstacked here and stacked again by the entry that wakes it, where
      // the processor would tail-chain.
      startSleep(Sleep::OnExit);
      return;
    }
    // Returns and the faults they raise run no block, so the run's end is looked at here.
    if (clock_.now() >= until_) uc_emu_stop(engine_.get());
    return;
  }
  if (number == kEngineSupervisorCall) {
    scs_.pend(exception::kSvCall);
    return;
  }
  if (number == kEngineBreakpoint && semihostingCall(pc)) return;
  const std::string what = number == kEngineBreakpoint ? "breakpoint" : "exception " + std::to_string(number);
  if (!pendingFault_) {
    pendingFault_ = Fault{exception::kHardFault, 0, std::nullopt, "debug event: " + what + " at " + memory::hex(pc)};
  }
  uc_emu_stop(engine_.get());
}

// The call returns to the instruction after the bkpt, as a debugger answering it would.
bool CortexM4::semihostingCall(std::uint32_t pc) {
  const std::uint8_t* code = bus_.hostBytes(pc & ~1u, 2);
  if (!semihosting_ || code == nullptr || thumbHalfword({code, 2}, 0) != kSemihostingCall) return false;
  const Semihosting::Outcome outcome =
      semihosting_->call(registers_.read(UC_ARM_REG_R0), registers_.read(UC_ARM_REG_R1));
  if (outcome.fault) {
    // A debugger that cannot read the block leaves the processor halted at the call.
    semihostingFault_ = *outcome.fault + ", called at " + memory::hex(pc & ~1u) + " at cycle " +
                        std::to_string(clock_.now());
    uc_emu_stop(engine_.get());
    return true;
  }
  registers_.write(UC_ARM_REG_R0, outcome.result);
  registers_.write(UC_ARM_REG_PC, (pc + 2) | 1u);
  if (outcome.exitStatus) {
    exited_ = outcome.exitStatus;
    uc_emu_stop(engine_.get());
  }
  return true;
}

bool CortexM4::invalidMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                                 void* self) {
  return static_cast<CortexM4*>(self)->onInvalidMemory(type, static_cast<std::uint32_t>(address));
}

bool CortexM4::onInvalidMemory(uc_mem_type type, std::uint32_t address) {
  raiseAttention();
  if (type == UC_MEM_FETCH_UNMAPPED && rom_image::isTrapAddress(address)) {
    const auto [group, slot] = rom_image::trapSlot(address);
    const std::uint32_t caller = registers_.read(UC_ARM_REG_LR) & ~1u;
    std::string from = nameAt(caller);
    trap_ = "ROM operation group " + std::to_string(group) + " slot " + std::to_string(slot) +
            " is not provided by the simulated device ROM (called from " + memory::hex(caller) +
            (from.empty() ? "" : " in " + from) + ", cycle " + std::to_string(clock_.now()) + ")";
    return false;
  }
  if (pendingFault_) return false;
  const std::string at = memory::hex(address);
  // A data access stops the engine with the PC at its block's start, as the bus's do; an
  // earlier access to the same address would have faulted first, so the first that matches
  // made it.
  if (type != UC_MEM_FETCH_UNMAPPED && type != UC_MEM_FETCH_PROT) faultedAccess_ = siteOf(address, 0);
  switch (type) {
    case UC_MEM_WRITE_PROT:
      pendingFault_ = Fault{exception::kBusFault, fault::kPreciseDataBusError, address,
                            std::string("bus fault: write to ") + (memory::inFlash(address) ? "flash" : "ROM") +
                                " at " + at};
      break;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_READ_PROT:
      pendingFault_ = Fault{exception::kBusFault, fault::kPreciseDataBusError, address,
                            "bus fault: read of unmapped address " + at};
      break;
    case UC_MEM_WRITE_UNMAPPED:
      pendingFault_ = Fault{exception::kBusFault, fault::kPreciseDataBusError, address,
                            "bus fault: write to unmapped address " + at};
      break;
    default:
      pendingFault_ = Fault{exception::kBusFault, fault::kInstructionBusError, std::nullopt,
                            "bus fault: instruction fetch from unmapped address " + at};
      break;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Reports

std::string CortexM4::nameAt(std::uint32_t address) const { return namer_ ? namer_(address) : std::string{}; }

void CortexM4::park(std::uint32_t address) {
  const unsigned exception = scs_.currentException();
  std::string handler = nameAt(address);
  if (handler.empty()) handler = describeException(exception) + " handler at " + memory::hex(address);
  std::string cause = exceptions_.cause(exception);
  if (cause.empty()) cause = exception == exception::kNmi ? "NMI" : "unexpected " + describeException(exception);
  parked_ = Parked{handler, cause, clock_.now()};
  parkMessage_ = "processor parked in " + handler + " (" + cause + ") at cycle " + std::to_string(clock_.now()) +
                 " (" + std::to_string(secondsFromCycles(clock_.now())) + " s)";
}

void CortexM4::lockUp(const std::string& cause) {
  const unsigned exception = scs_.currentException();
  const std::string in = exception == 0 ? "thread mode" : describeException(exception);
  parked_ = Parked{"lockup", cause, clock_.now()};
  scs_.coreDebug().setLockedUp(true);
  parkMessage_ = "processor locked up in " + in + " (" + cause + ") at cycle " + std::to_string(clock_.now());
}

std::string describeUnmodelled(const UnmodelledAccess& access, std::string_view function) {
  char offset[8];
  std::snprintf(offset, sizeof offset, "0x%03X", access.offset);
  std::string text = access.peripheral + " offset " + offset + ", " + (access.write ? "write" : "read") + " of " +
                     std::to_string(access.size) + (access.size == 1 ? " byte" : " bytes") + " at PC " +
                     memory::hex(access.pc);
  if (!function.empty()) text += " (" + std::string(function) + ")";
  return text;
}

}  // namespace sim
