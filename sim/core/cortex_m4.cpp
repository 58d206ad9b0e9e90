#include "cortex_m4.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "memory_map.h"
#include "sim/rom_image.h"

namespace sim {
namespace {

// Cycle cost of the exception model, from the Cortex-M4's zero-wait-state figures: 12 to
// enter (stacking overlapped with the vector fetch), 12 to return, 6 to tail-chain.
constexpr Cycle kEntryCycles = 12;
constexpr Cycle kReturnCycles = 12;
constexpr Cycle kTailChainCycles = 6;

constexpr std::uint32_t kBasicFrame = 0x20;     // r0-r3, r12, lr, pc, xPSR
constexpr std::uint32_t kExtendedFrame = 0x68;  // + s0-s15, FPSCR, reserved
constexpr std::uint32_t kFloatingPointArea = 0x20;
constexpr unsigned kStackedFloatRegisters = 16;
constexpr std::uint32_t kFpscrSlot = 0x60;
constexpr std::uint32_t kFrameRealigned = 1u << 9;  // stacked xPSR: 4 bytes of padding
constexpr std::uint32_t kThumbState = 1u << 24;
constexpr std::uint32_t kIpsrMask = 0x1FF;
constexpr std::uint32_t kItStateMask = 0x0600FC00;
constexpr std::uint32_t kControlFpca = 1u << 2;
constexpr std::uint32_t kControlSpsel = 1u << 1;
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnThreadBit = 1u << 3;
constexpr std::uint32_t kExcReturnProcessStack = 1u << 2;
constexpr std::uint32_t kExcReturnBasicFrame = 1u << 4;
constexpr std::uint32_t kExcReturnPrefix = 0xFFFFFF00;
constexpr std::uint32_t kStackPaint = 0xDEADC0DE;
constexpr std::uint8_t kErased = 0xFF;  // erased flash and unused ROM space read as ones

// Engine interrupt numbers (QEMU's EXCP_*) that the M-profile model reports.
constexpr std::uint32_t kEngineSupervisorCall = 2;
constexpr std::uint32_t kEnginePrefetchAbort = 3;
constexpr std::uint32_t kEngineBreakpoint = 7;
constexpr std::uint32_t kEngineExceptionExit = 8;

constexpr std::size_t kBlockCacheEntries = 1 << 14;
constexpr std::uint32_t kWordMask = ~std::uint32_t{3};
constexpr unsigned kBitsPerByte = 8;
constexpr std::uint64_t kStopAddress = 0xFFFFFFFE;

constexpr int kStackedCoreRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                         UC_ARM_REG_R12, UC_ARM_REG_LR};

std::uint32_t laneMask(unsigned size) {
  return size >= 4 ? ~0u : (1u << (size * kBitsPerByte)) - 1;
}

std::uint32_t pageAligned(std::size_t size) {
  const std::size_t page = memory::kPageSize;
  return static_cast<std::uint32_t>((size + page - 1) / page * page);
}

void check(uc_err result, const char* what) {
  if (result != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(result));
}

}  // namespace

CortexM4::CortexM4(VirtualClock& clock, SystemControlSpace& scs, GateCheck clockEnabled)
    : clock_(clock),
      scs_(scs),
      clockEnabled_(std::move(clockEnabled)),
      flash_(memory::kFlashSize, kErased),
      sram_(memory::kSramSize, 0),
      blockCache_(kBlockCacheEntries) {
  uc_engine* engine = nullptr;
  check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &engine), "uc_open");
  engine_.reset(engine);
  // UC_MODE_MCLASS would select a Cortex-M33 in this Unicorn; the model must be set first.
  check(uc_ctl_set_cpu_model(engine, UC_CPU_ARM_CORTEX_M4), "cpu model");
  check(uc_mem_map_ptr(engine, memory::kFlashBase, memory::kFlashSize, UC_PROT_READ | UC_PROT_EXEC,
                       flash_.data()),
        "map flash");
  check(uc_mem_map_ptr(engine, memory::kSramBase, memory::kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
  check(uc_mmio_map(engine, memory::kSramBitBandBase, memory::kSramSize * memory::kBitBandFactor,
                    sramAliasRead, this, sramAliasWrite, this),
        "map SRAM bit-band");
  uc_hook hook;
  check(uc_hook_add(engine, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(blockHook), this, 1, 0), "block hook");
  check(uc_hook_add(engine, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interruptHook), this, 1, 0), "intr hook");
  check(uc_hook_add(engine, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalidMemoryHook), this, 1, 0),
        "memory hook");
}

CortexM4::~CortexM4() = default;

void CortexM4::setRom(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (!rom_.empty()) throw std::logic_error("the device ROM is mapped once");
  rom_.assign(pageAligned(bytes.size()), kErased);
  std::copy(bytes.begin(), bytes.end(), rom_.begin());
  check(uc_mem_map_ptr(engine_.get(), memory::kRomBase, rom_.size(), UC_PROT_READ | UC_PROT_EXEC, rom_.data()),
        "map ROM");
}

void CortexM4::attach(Peripheral& peripheral) {
  Window& window = windows_.emplace_back(Window{this, &peripheral});
  windowByBase_[peripheral.base()] = &window;
  check(uc_mmio_map(engine_.get(), peripheral.base(), kPeripheralWindow, windowRead, &window, windowWrite, &window),
        "map peripheral");
  const bool inAliasedRange = peripheral.base() >= memory::kPeripheralBase &&
                              peripheral.base() < memory::kPeripheralBase + memory::kBitBandRegionSize;
  if (inAliasedRange) {
    check(uc_mmio_map(engine_.get(), memory::peripheralAlias(peripheral.base()),
                      kPeripheralWindow * memory::kBitBandFactor, aliasRead, &window, aliasWrite, &window),
          "map peripheral bit-band");
  }
}

// ---------------------------------------------------------------------------------------------
// Registers and memory

std::uint32_t CortexM4::readRegister(int reg) const {
  std::uint32_t value = 0;
  uc_reg_read(engine_.get(), reg, &value);
  return value;
}

// A PC write takes the execution state from bit 0, so every PC written here carries it.
void CortexM4::writeRegister(int reg, std::uint32_t value) { uc_reg_write(engine_.get(), reg, &value); }

std::uint32_t CortexM4::reg(int unicornRegister) const { return readRegister(unicornRegister); }

void CortexM4::setIpsr(std::uint32_t number) {
  writeRegister(UC_ARM_REG_IPSR, number);
  // Unicorn 2.0.1 caches mode flags that only a flags write refreshes.
  writeRegister(UC_ARM_REG_APSR_NZCV, readRegister(UC_ARM_REG_APSR_NZCV));
}

std::uint32_t* CortexM4::sramWord(std::uint32_t address) {
  if (!memory::inSram(address, 4) || (address & 3) != 0) return nullptr;
  return reinterpret_cast<std::uint32_t*>(sram_.data() + (address - memory::kSramBase));
}

const std::uint8_t* CortexM4::hostBytes(std::uint32_t address, std::uint32_t size) const {
  if (memory::inFlash(address, size)) return flash_.data() + address;
  if (memory::inSram(address, size)) return sram_.data() + (address - memory::kSramBase);
  if (address >= memory::kRomBase && address + std::uint64_t{size} <= memory::kRomBase + rom_.size())
    return rom_.data() + (address - memory::kRomBase);
  return nullptr;
}

std::optional<std::uint32_t> CortexM4::readWord(std::uint32_t address) {
  if (const std::uint8_t* bytes = hostBytes(address, 4)) {
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }
  if (address >= memory::kSramBitBandBase &&
      address < memory::kSramBitBandBase + memory::kSramSize * memory::kBitBandFactor) {
    return static_cast<std::uint32_t>(sramAliasRead(nullptr, address - memory::kSramBitBandBase, 4, this));
  }
  const auto window = windowByBase_.find(address & ~(kPeripheralWindow - 1));
  if (window == windowByBase_.end()) return std::nullopt;
  return window->second->peripheral->read(address & (kPeripheralWindow - 1) & kWordMask);
}

bool CortexM4::writeWord(std::uint32_t address, std::uint32_t value) {
  if (memory::inFlash(address, 4) || memory::inSram(address, 4)) {
    std::memcpy(const_cast<std::uint8_t*>(hostBytes(address, 4)), &value, sizeof value);
    return true;
  }
  const auto window = windowByBase_.find(address & ~(kPeripheralWindow - 1));
  if (window == windowByBase_.end()) return false;
  window->second->peripheral->write(address & (kPeripheralWindow - 1) & kWordMask, value);
  return true;
}

std::uint32_t CortexM4::stackLowWater() const {
  if (!memory::inSram(initialSp_ - 4, 4)) return initialSp_;
  for (std::uint32_t address = memory::kSramBase; address < initialSp_; address += 4) {
    std::uint32_t word;
    std::memcpy(&word, sram_.data() + (address - memory::kSramBase), sizeof word);
    if (word != kStackPaint) return address;
  }
  return initialSp_;
}

Cycle CortexM4::longestMasked() const {
  return masks_.primask ? std::max(longestMasked_, clock_.now() - maskedSince_) : longestMasked_;
}

// ---------------------------------------------------------------------------------------------
// Bus: peripheral windows, clock gates, bit-band aliases

bool CortexM4::gateOpen(Window& window, std::uint32_t offset, bool write) {
  const auto gate = window.peripheral->gate();
  if (!gate || clockEnabled_(*gate)) return true;
  const std::uint32_t address = window.peripheral->base() + offset;
  if (!pendingFault_) {
    // Stores are buffered, so their fault is imprecise; loads fault precisely.
    pendingFault_ = Fault{exception::kBusFault,
                          write ? fault::kImpreciseDataBusError : fault::kPreciseDataBusError,
                          write ? std::nullopt : std::optional<std::uint32_t>(address),
                          "bus fault: " + std::string(write ? "write to " : "read of ") +
                              window.peripheral->name() + " at " + memory::hex(address) +
                              " while its clock gate is off"};
  }
  return false;
}

std::uint32_t CortexM4::busRead(Window& window, std::uint32_t offset, unsigned size) {
  refreshNextEvent_ = true;
  attention_ = true;
  if (!gateOpen(window, offset, false)) return 0;
  const unsigned shift = (offset & 3) * kBitsPerByte;
  return (window.peripheral->read(offset & kWordMask) >> shift) & laneMask(size);
}

void CortexM4::busWrite(Window& window, std::uint32_t offset, unsigned size, std::uint32_t value) {
  refreshNextEvent_ = true;
  attention_ = true;
  if (!gateOpen(window, offset, true)) return;
  if (window.peripheral == &scs_) {
    scs_.writeNarrow(offset, value, size);
    return;
  }
  // Narrow stores reach a peripheral as a word with the other lanes zero: reading them back
  // first would pop FIFOs and clear status.
  const unsigned shift = (offset & 3) * kBitsPerByte;
  window.peripheral->write(offset & kWordMask, (value & laneMask(size)) << shift);
}

std::uint64_t CortexM4::windowRead(uc_engine*, std::uint64_t offset, unsigned size, void* window) {
  auto& w = *static_cast<Window*>(window);
  return w.core->busRead(w, static_cast<std::uint32_t>(offset), size);
}

void CortexM4::windowWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* window) {
  auto& w = *static_cast<Window*>(window);
  w.core->busWrite(w, static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
}

namespace {
struct AliasBit {
  std::uint32_t byte;  // offset of the aliased byte
  unsigned bit;
};
AliasBit aliasBit(std::uint64_t aliasOffset) {
  return {static_cast<std::uint32_t>(aliasOffset / memory::kBitBandFactor),
          static_cast<unsigned>((aliasOffset / 4) % kBitsPerByte)};
}
}  // namespace

std::uint64_t CortexM4::aliasRead(uc_engine*, std::uint64_t offset, unsigned, void* window) {
  auto& w = *static_cast<Window*>(window);
  const AliasBit target = aliasBit(offset);
  const std::uint32_t word = w.core->busRead(w, target.byte & kWordMask, 4);
  return (word >> ((target.byte & 3) * kBitsPerByte + target.bit)) & 1u;
}

void CortexM4::aliasWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* window) {
  auto& w = *static_cast<Window*>(window);
  const AliasBit target = aliasBit(offset);
  const std::uint32_t mask = 1u << ((target.byte & 3) * kBitsPerByte + target.bit);
  const std::uint32_t word = w.core->busRead(w, target.byte & kWordMask, 4);
  w.core->busWrite(w, target.byte & kWordMask, 4, (value & 1u) != 0 ? word | mask : word & ~mask);
}

std::uint64_t CortexM4::sramAliasRead(uc_engine*, std::uint64_t offset, unsigned, void* self) {
  const AliasBit target = aliasBit(offset);
  return (static_cast<CortexM4*>(self)->sram_[target.byte] >> target.bit) & 1u;
}

void CortexM4::sramAliasWrite(uc_engine*, std::uint64_t offset, unsigned, std::uint64_t value, void* self) {
  const AliasBit target = aliasBit(offset);
  std::uint8_t& byte = static_cast<CortexM4*>(self)->sram_[target.byte];
  const auto mask = static_cast<std::uint8_t>(1u << target.bit);
  byte = (value & 1u) != 0 ? static_cast<std::uint8_t>(byte | mask) : static_cast<std::uint8_t>(byte & ~mask);
}

// ---------------------------------------------------------------------------------------------
// Reset and the run loop

void CortexM4::reset() {
  const auto sp = readWord(memory::kFlashBase);
  const auto entry = readWord(memory::kFlashBase + 4);
  initialSp_ = sp.value_or(0) & kWordMask;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) writeRegister(r, 0);
  writeRegister(UC_ARM_REG_CONTROL, 0);
  writeRegister(UC_ARM_REG_PRIMASK, 0);
  setIpsr(0);
  writeRegister(UC_ARM_REG_SP, initialSp_);
  writeRegister(UC_ARM_REG_LR, ~0u);
  writeRegister(UC_ARM_REG_PC, entry.value_or(0) | 1u);
  scs_.reset();
  if (memory::inSram(initialSp_ - 4, 4)) {
    for (std::uint32_t address = memory::kSramBase; address < initialSp_; address += 4) *sramWord(address) = kStackPaint;
  }
  masks_ = {};
  longestMasked_ = 0;
  handlers_.clear();
  handlerStats_.clear();
  causes_.fill({});
  pendingFault_.reset();
  parked_.reset();
  trap_.reset();
  lastBlockAddress_ = lastBlockEnd_ = ~0u;
  std::fill(blockCache_.begin(), blockCache_.end(), CachedBlock{});
  if ((entry.value_or(0) & 1u) == 0) {
    pendingFault_ = Fault{exception::kHardFault, fault::kInvalidState, std::nullopt,
                          "usage fault: reset vector " + memory::hex(entry.value_or(0)) + " is not a Thumb address"};
  }
}

RunResult CortexM4::result(StopReason reason) const {
  std::string message;
  if (reason == StopReason::Parked) message = parkMessage_;
  if (reason == StopReason::RomTrap) message = trap_.value_or("");
  return {reason, clock_.now(), message};
}

RunResult CortexM4::run(Cycle until, const std::function<bool()>* condition, std::optional<std::uint32_t> stopPc) {
  until_ = until;
  condition_ = condition;
  stopPc_ = stopPc;
  startPc_ = readRegister(UC_ARM_REG_PC);
  firstBlock_ = true;
  stopRequested_ = false;
  refreshNextEvent_ = true;
  attention_ = true;
  for (;;) {
    if (parked_) return result(StopReason::Parked);
    if (trap_) return result(StopReason::RomTrap);
    clock_.runDue();
    refreshNextEvent_ = true;
    attention_ = true;
    if (stopRequested_ || clock_.now() >= until_) return result(StopReason::TimeUp);
    if (condition_ != nullptr && (*condition_)()) return result(StopReason::ConditionMet);
    if (pendingFault_) {
      const Fault fault = *pendingFault_;
      pendingFault_.reset();
      raise(fault);
      continue;
    }
    if (const auto next = scs_.nextToTake(masks_)) {
      enter(*next);
      continue;
    }
    stop_ = Stop::None;
    const uc_err outcome = uc_emu_start(engine_.get(), readRegister(UC_ARM_REG_PC) | 1u, kStopAddress, 0, 0);
    if (stop_ == Stop::Condition) return result(StopReason::ConditionMet);
    handleEngineResult(outcome);
  }
}

void CortexM4::handleEngineResult(uc_err outcome) {
  if (outcome == UC_ERR_OK || trap_ || pendingFault_) return;
  const std::uint32_t pc = readRegister(UC_ARM_REG_PC);
  if (outcome == UC_ERR_INSN_INVALID) {
    // WFE, WFI, YIELD and SEV come back as invalid with the PC already past them.
    const std::uint8_t* previous = hostBytes(pc - 2, 2);
    if (pc == lastBlockEnd_ && previous != nullptr && isThumbHint(static_cast<std::uint16_t>(previous[0] | previous[1] << 8)))
      return;
    pendingFault_ = Fault{exception::kUsageFault, fault::kUndefinedInstruction, std::nullopt,
                          "usage fault: undefined instruction at " + memory::hex(pc)};
    return;
  }
  pendingFault_ = Fault{exception::kHardFault, 0, std::nullopt,
                        std::string("engine stopped: ") + uc_strerror(outcome) + " near " + memory::hex(pc)};
}

void CortexM4::force(unsigned exception, std::string cause) {
  causes_[exception] = std::move(cause);
  scs_.pend(exception);
}

// ---------------------------------------------------------------------------------------------
// Engine hooks

void CortexM4::blockHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  static_cast<CortexM4*>(self)->onBlock(static_cast<std::uint32_t>(address), size);
}

// The hot path: most blocks need only their count. Everything that can need a look before
// a block (bus accesses, mask or FP changes, faults, a due event, the run's end) raises
// attention_ or lies beyond horizon_.
void CortexM4::onBlock(std::uint32_t address, std::uint32_t size) {
  if ((attention_ || clock_.now() >= horizon_) && attend(address)) {
    uc_emu_stop(engine_.get());
    return;
  }
  const ThumbBlock& block = lookupBlock(address, size);
  if (block.branchesToItself && address == lastBlockAddress_ && scs_.inHandler()) {
    park(address);
    uc_emu_stop(engine_.get());
    return;
  }
  if (block.countdownRegister >= 0 && !attention_) skipCountdown(block.countdownRegister);
  lastBlockAddress_ = address;
  lastBlockEnd_ = address + size;
  clock_.advanceTo(clock_.now() + block.instructions);
  instructions_ += block.instructions;
  if (block.changesMask || block.usesFloatingPoint) {
    maskMayChange_ = block.changesMask;
    checkFloatingPoint_ = block.usesFloatingPoint && !scs_.floatingPointEnabled();
    attention_ = true;
  }
}

// A delay loop `subs rN, #1; bne .-2` touches nothing but rN and the flags, so every pass
// that would start before the next event or the run's end is taken at once: rN is lowered
// by those passes and the clock advanced by their two instructions each; the last pass
// runs for real and sets the flags itself. Instruction counts and event times are exactly
// those of running every pass.
void CortexM4::skipCountdown(int reg) {
  constexpr Cycle kPassInstructions = 2;
  constexpr std::uint64_t kMinimumSkip = 8;
  constexpr std::uint64_t kFullWrap = std::uint64_t{1} << 32;  // subs from 0 wraps round
  const int unicornReg = UC_ARM_REG_R0 + reg;
  const std::uint32_t count = readRegister(unicornReg);
  const std::uint64_t passes = count == 0 ? kFullWrap : count;
  const Cycle unattended = (horizon_ - clock_.now() + kPassInstructions - 1) / kPassInstructions;
  const std::uint64_t skip = std::min<std::uint64_t>(passes, unattended) - 1;
  if (skip < kMinimumSkip) return;
  writeRegister(unicornReg, static_cast<std::uint32_t>(passes - skip));
  clock_.advanceTo(clock_.now() + skip * kPassInstructions);
  instructions_ += skip * kPassInstructions;
}

// Returns true when the engine must stop before the block at `address`.
bool CortexM4::attend(std::uint32_t address) {
  attention_ = stopPc_.has_value() || condition_ != nullptr;
  if (maskMayChange_) updateMask();
  if (checkFloatingPoint_) checkFloatingPointAccess();
  if (refreshNextEvent_) refreshNextEvent();
  if (nextEvent_ <= clock_.now()) {
    clock_.runDue();
    refreshNextEvent();
  }
  horizon_ = std::min(until_, nextEvent_);
  const bool stop = mustStopBefore(address);
  firstBlock_ = false;
  return stop;
}

// Events are scheduled only by peripherals (from a bus access or another event) and by the
// API between runs, so the next one is looked up again only after those.
void CortexM4::refreshNextEvent() {
  refreshNextEvent_ = false;
  nextEvent_ = clock_.nextEventAt().value_or(~Cycle{0});
}

bool CortexM4::mustStopBefore(std::uint32_t address) {
  if (pendingFault_ || stopRequested_ || clock_.now() >= until_) {
    stop_ = Stop::Engine;
    return true;
  }
  if (scs_.takeChanged() && scs_.nextToTake(masks_)) {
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

const ThumbBlock& CortexM4::lookupBlock(std::uint32_t address, std::uint32_t size) {
  CachedBlock& entry = blockCache_[(address >> 1) % kBlockCacheEntries];
  if (entry.address != address || entry.size != size) {
    std::vector<std::uint8_t> code(size);
    if (const std::uint8_t* bytes = hostBytes(address, size)) {
      std::copy(bytes, bytes + size, code.begin());
    } else {
      uc_mem_read(engine_.get(), address, code.data(), size);
    }
    entry = {address, size, decodeThumbBlock(code)};
  }
  return entry.block;
}

void CortexM4::updateMask() {
  maskMayChange_ = false;
  const PriorityMasks now{(readRegister(UC_ARM_REG_PRIMASK) & 1u) != 0,
                          static_cast<std::uint8_t>(readRegister(UC_ARM_REG_BASEPRI)),
                          (readRegister(UC_ARM_REG_FAULTMASK) & 1u) != 0};
  if (now.primask != masks_.primask) {
    if (now.primask) {
      maskedSince_ = clock_.now();
    } else {
      longestMasked_ = std::max(longestMasked_, clock_.now() - maskedSince_);
    }
  }
  masks_ = now;
  scs_.noteChange();  // an unmask can make a pending interrupt takeable
}

void CortexM4::checkFloatingPointAccess() {
  checkFloatingPoint_ = false;
  // Unicorn does not enforce CPACR, but it marks the FPU context active on any FP instruction.
  if ((readRegister(UC_ARM_REG_CONTROL) & kControlFpca) == 0 || pendingFault_) return;
  pendingFault_ = Fault{exception::kUsageFault, fault::kNoCoprocessor, std::nullopt,
                        "usage fault: floating-point instruction near " + memory::hex(lastBlockAddress_) +
                            " while CPACR denies CP10/CP11"};
}

void CortexM4::interruptHook(uc_engine*, std::uint32_t number, void* self) {
  static_cast<CortexM4*>(self)->onInterrupt(number);
}

void CortexM4::onInterrupt(std::uint32_t number) {
  attention_ = true;
  const std::uint32_t pc = readRegister(UC_ARM_REG_PC);
  const bool returning = (number == kEngineExceptionExit || number == kEnginePrefetchAbort) &&
                         (pc & kExcReturnPrefix) == kExcReturnPrefix && scs_.inHandler();
  if (returning) {
    exceptionReturn(pc | 1u);
    return;
  }
  if (number == kEngineSupervisorCall) {
    scs_.pend(exception::kSvCall);
    return;
  }
  const std::string what = number == kEngineBreakpoint ? "breakpoint" : "exception " + std::to_string(number);
  if (!pendingFault_) {
    pendingFault_ = Fault{exception::kHardFault, 0, std::nullopt, "debug event: " + what + " at " + memory::hex(pc)};
  }
  uc_emu_stop(engine_.get());
}

bool CortexM4::invalidMemoryHook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t,
                                 void* self) {
  return static_cast<CortexM4*>(self)->onInvalidMemory(type, static_cast<std::uint32_t>(address));
}

bool CortexM4::onInvalidMemory(uc_mem_type type, std::uint32_t address) {
  attention_ = true;
  if (type == UC_MEM_FETCH_UNMAPPED && rom_image::isTrapAddress(address)) {
    const auto [group, slot] = rom_image::trapSlot(address);
    const std::uint32_t caller = readRegister(UC_ARM_REG_LR) & ~1u;
    std::string from = nameAt(caller);
    trap_ = "ROM operation group " + std::to_string(group) + " slot " + std::to_string(slot) +
            " is not provided by the simulated device ROM (called from " + memory::hex(caller) +
            (from.empty() ? "" : " in " + from) + ", cycle " + std::to_string(clock_.now()) + ")";
    return false;
  }
  if (pendingFault_) return false;
  const std::string at = memory::hex(address);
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
// Exception entry and return

void CortexM4::raise(const Fault& fault) {
  const auto target = scs_.routeFault(fault.exception, masks_);
  if (!target) {
    lockUp(fault.cause);
    return;
  }
  scs_.recordFault(fault.statusBits, fault.address);
  causes_[*target] = fault.cause;
  scs_.pend(*target);
}

std::optional<std::uint32_t> CortexM4::handlerAddress(unsigned exception) {
  const auto vector = readWord(scs_.vectorTable() + exception * 4);
  if (!vector || (*vector & 1u) == 0) {
    const std::string what = "vector " + std::to_string(exception) + " (" + describe(exception) + ") holds " +
                             memory::hex(vector.value_or(0)) + ", not a Thumb handler";
    pendingFault_ = Fault{exception::kUsageFault, fault::kInvalidState, std::nullopt, "usage fault: " + what};
    return std::nullopt;
  }
  return *vector & ~1u;
}

void CortexM4::enter(unsigned exception) {
  const std::uint32_t control = readRegister(UC_ARM_REG_CONTROL);
  const bool fromThread = !scs_.inHandler();
  if (fromThread && (control & kControlSpsel) != 0) {
    lockUp("the process stack (CONTROL.SPSEL) is not modelled");
    return;
  }
  const bool extended = (control & kControlFpca) != 0;
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  const std::uint32_t sp = readRegister(UC_ARM_REG_SP);
  const bool realign = scs_.stackAlignedTo8() && (sp & 4u) != 0;
  const std::uint32_t frame = (sp - frameSize) & ~(realign ? 4u : 0u);
  if (!memory::inSram(frame, frameSize)) {
    lockUp("stack overflow: the exception frame for " + describe(exception) + " at " + memory::hex(frame) +
           " is outside SRAM");
    return;
  }
  std::uint32_t* slot = sramWord(frame);
  for (int reg : kStackedCoreRegisters) *slot++ = readRegister(reg);
  *slot++ = readRegister(UC_ARM_REG_PC);
  const std::uint32_t xpsr = readRegister(UC_ARM_REG_XPSR);
  *slot++ = (xpsr & ~kFrameRealigned) | kThumbState | (realign ? kFrameRealigned : 0u);
  if (extended) {
    // The values lazy stacking would save later are the ones in the registers now.
    for (unsigned s = 0; s < kStackedFloatRegisters; ++s) *slot++ = readRegister(UC_ARM_REG_S0 + static_cast<int>(s));
    *sramWord(frame + kFpscrSlot) = readRegister(UC_ARM_REG_FPSCR);
    if (scs_.lazyStackingEnabled()) scs_.recordLazyFrame(frame + kFloatingPointArea);
  }
  writeRegister(UC_ARM_REG_SP, frame);
  std::uint32_t excReturn = kExcReturnHandler | (fromThread ? kExcReturnThreadBit : 0u);
  if (extended) excReturn &= ~kExcReturnBasicFrame;
  writeRegister(UC_ARM_REG_LR, excReturn);
  writeRegister(UC_ARM_REG_XPSR_NZCVQG, (xpsr & ~kItStateMask) | kThumbState);
  writeRegister(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  const auto handler = handlerAddress(exception);
  beginHandler(exception, handler.value_or(0), kEntryCycles);
}

void CortexM4::beginHandler(unsigned exception, std::uint32_t handler, Cycle cost) {
  scs_.activate(exception);
  setIpsr(exception);
  writeRegister(UC_ARM_REG_PC, handler | 1u);
  std::string name = nameAt(handler);
  if (name.empty()) name = describe(exception);
  handlerStats_[name].entries++;
  handlers_.push_back({exception, std::move(name), clock_.now()});
  clock_.advanceTo(clock_.now() + cost);
}

void CortexM4::tailChain(unsigned exception) {
  const auto handler = handlerAddress(exception);
  beginHandler(exception, handler.value_or(0), kTailChainCycles);
}

void CortexM4::exceptionReturn(std::uint32_t excReturn) {
  const unsigned finished = scs_.currentException();
  if (!handlers_.empty()) {
    handlerStats_[handlers_.back().name].cycles += clock_.now() - handlers_.back().enteredAt;
    handlers_.pop_back();
  }
  scs_.deactivate(finished);
  if (masks_.faultmask && finished != exception::kNmi) {
    writeRegister(UC_ARM_REG_FAULTMASK, 0);  // every return but NMI's clears FAULTMASK
    masks_.faultmask = false;
  }
  if ((excReturn & kExcReturnProcessStack) != 0) {
    lockUp("exception return to the process stack (not modelled)");
    uc_emu_stop(engine_.get());
    return;
  }
  if (const auto next = scs_.nextToTake(masks_)) {
    tailChain(*next);
    return;
  }
  const bool extended = (excReturn & kExcReturnBasicFrame) == 0;
  const std::uint32_t frame = readRegister(UC_ARM_REG_SP);
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  if (!memory::inSram(frame, frameSize) || (frame & 3) != 0) {
    lockUp("exception return with the stack pointer at " + memory::hex(frame) + " outside SRAM");
    uc_emu_stop(engine_.get());
    return;
  }
  const std::uint32_t* slot = sramWord(frame);
  for (int reg : kStackedCoreRegisters) writeRegister(reg, *slot++);
  const std::uint32_t returnAddress = *slot++;
  const std::uint32_t xpsr = *slot++;
  if (extended) {
    for (unsigned s = 0; s < kStackedFloatRegisters; ++s) writeRegister(UC_ARM_REG_S0 + static_cast<int>(s), *slot++);
    writeRegister(UC_ARM_REG_FPSCR, *sramWord(frame + kFpscrSlot));
  }
  writeRegister(UC_ARM_REG_SP, frame + frameSize + ((xpsr & kFrameRealigned) != 0 ? 4u : 0u));
  writeRegister(UC_ARM_REG_XPSR_NZCVQG, xpsr | kThumbState);
  const std::uint32_t control = readRegister(UC_ARM_REG_CONTROL);
  writeRegister(UC_ARM_REG_CONTROL, extended ? control | kControlFpca : control & ~kControlFpca);
  setIpsr(xpsr & kIpsrMask);
  writeRegister(UC_ARM_REG_PC, returnAddress | 1u);
  clock_.advanceTo(clock_.now() + kReturnCycles);
}

// ---------------------------------------------------------------------------------------------
// Reports

std::string CortexM4::nameAt(std::uint32_t address) const { return namer_ ? namer_(address) : std::string{}; }

std::string CortexM4::describe(unsigned exception) const {
  switch (exception) {
    case exception::kReset: return "Reset";
    case exception::kNmi: return "NMI";
    case exception::kHardFault: return "HardFault";
    case exception::kMemManage: return "MemManage";
    case exception::kBusFault: return "BusFault";
    case exception::kUsageFault: return "UsageFault";
    case exception::kSvCall: return "SVCall";
    case exception::kDebugMonitor: return "DebugMonitor";
    case exception::kPendSv: return "PendSV";
    case exception::kSysTick: return "SysTick";
    default: break;
  }
  if (exception >= exception::kFirstInterrupt) {
    return "interrupt " + std::to_string(exception) + " (IRQ " +
           std::to_string(exception - exception::kFirstInterrupt) + ")";
  }
  return "exception " + std::to_string(exception);
}

void CortexM4::park(std::uint32_t address) {
  const unsigned exception = scs_.currentException();
  std::string handler = nameAt(address);
  if (handler.empty()) handler = describe(exception) + " handler at " + memory::hex(address);
  std::string cause = causes_[exception];
  if (cause.empty()) cause = exception == exception::kNmi ? "NMI" : "unexpected " + describe(exception);
  parked_ = Parked{handler, cause, clock_.now()};
  parkMessage_ = "processor parked in " + handler + " (" + cause + ") at cycle " + std::to_string(clock_.now()) +
                 " (" + std::to_string(secondsFromCycles(clock_.now())) + " s)";
}

void CortexM4::lockUp(const std::string& cause) {
  const unsigned exception = scs_.currentException();
  const std::string in = exception == 0 ? "thread mode" : describe(exception);
  parked_ = Parked{"lockup", cause, clock_.now()};
  parkMessage_ = "processor locked up in " + in + " (" + cause + ") at cycle " + std::to_string(clock_.now());
}

}  // namespace sim
