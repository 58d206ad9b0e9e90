#include "exception_entry.h"

#include "memory_map.h"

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

constexpr int kStackedCoreRegisters[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                         UC_ARM_REG_R12, UC_ARM_REG_LR};

}  // namespace

std::string describeException(unsigned exception) {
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

ExceptionEntry::ExceptionEntry(Registers& registers, SystemControlSpace& scs, Bus& bus, VirtualClock& clock,
                               Namer nameAt)
    : registers_(registers), scs_(scs), bus_(bus), clock_(clock), nameAt_(std::move(nameAt)) {}

void ExceptionEntry::reset() {
  handlers_.clear();
  unpredictable_.clear();
  handlerStats_.clear();
  causes_.fill({});
  overheadCycles_ = 0;
}

void ExceptionEntry::save(StateWriter& out) const {
  out.put<std::uint64_t>(handlers_.size());
  for (const ActiveHandler& handler : handlers_) {
    out.put(handler.exception);
    out.putString(handler.name);
    out.put(handler.enteredAt);
  }
  out.put<std::uint64_t>(handlerStats_.size());
  for (const auto& [name, stats] : handlerStats_) {
    out.putString(name);
    out.put(stats);
  }
  for (const std::string& cause : causes_) out.putString(cause);
  out.put(overheadCycles_);
}

void ExceptionEntry::restore(StateReader& in) {
  handlers_.resize(in.get<std::uint64_t>() % (exception::kCount + 1));
  for (ActiveHandler& handler : handlers_) {
    in.get(handler.exception);
    handler.name = in.getString();
    in.get(handler.enteredAt);
  }
  handlerStats_.clear();
  for (auto count = in.get<std::uint64_t>(); count > 0; --count) {
    std::string name = in.getString();
    handlerStats_[std::move(name)] = in.get<HandlerStats>();
  }
  for (std::string& cause : causes_) cause = in.getString();
  in.get(overheadCycles_);
}

std::optional<unsigned> ExceptionEntry::route(const Fault& fault, const PriorityMasks& masks) {
  const auto target = scs_.routeFault(fault.exception, masks);
  if (!target) return std::nullopt;
  scs_.recordFault(fault.statusBits, fault.address);
  causes_[*target] = fault.cause;
  return target;
}

std::optional<std::string> ExceptionEntry::raise(const Fault& fault, const PriorityMasks& masks) {
  const auto target = route(fault, masks);
  if (!target) return fault.cause;
  scs_.pend(*target);
  return std::nullopt;
}

// A fault in stacking or unstacking is taken at once in place of what failed, without a
// frame of its own (Armv7-M's derived exception); what was being entered stays pending.
ExceptionOutcome ExceptionEntry::takeDerived(const Fault& fault, const PriorityMasks& masks, Cycle cost) {
  const auto target = route(fault, masks);
  if (!target) return {std::nullopt, fault.cause};
  ExceptionOutcome outcome;
  const auto handler = handlerAddress(*target, outcome);
  beginHandler(*target, handler.value_or(0), cost);
  return outcome;
}

// Bits [1:0] of SP are zero on the processor; a write that set them is UNPREDICTABLE in
// Armv7-M and leaves them in the engine's register, so stacking ignores them as the core does.
// `exception` is the one being entered, 0 for a return.
std::uint32_t ExceptionEntry::heldStackPointer(unsigned exception) {
  const std::uint32_t sp = registers_.read(UC_ARM_REG_SP);
  const std::uint32_t held = sp & ~3u;
  if (held == sp) return held;
  const std::string when = exception != 0 ? "exception entry" : "exception return";
  Unpredictable& seen = unpredictable_[when];
  if (seen.count++ == 0) {
    seen.first = when + (exception != 0 ? " for " + describeException(exception) : std::string{}) + " with SP " +
                 memory::hex(sp) + ": SP bits [1:0] read as zero on the Cortex-M4, so it is taken as " +
                 memory::hex(held);
    seen.firstCycle = clock_.now();
  }
  return held;
}

std::vector<Unpredictable> ExceptionEntry::unpredictable() const {
  std::vector<Unpredictable> all;
  for (const auto& [kind, seen] : unpredictable_) all.push_back(seen);
  return all;
}

void ExceptionEntry::force(unsigned exception, std::string cause) {
  causes_[exception] = std::move(cause);
  scs_.pend(exception);
}

std::optional<std::uint32_t> ExceptionEntry::handlerAddress(unsigned exception, ExceptionOutcome& outcome) {
  const auto vector = bus_.readWord(scs_.vectorTable() + exception * 4);
  if (!vector || (*vector & 1u) == 0) {
    const std::string what = "vector " + std::to_string(exception) + " (" + describeException(exception) +
                             ") holds " + memory::hex(vector.value_or(0)) + ", not a Thumb handler";
    outcome.fault = Fault{exception::kUsageFault, fault::kInvalidState, std::nullopt, "usage fault: " + what};
    return std::nullopt;
  }
  // The system region is execute-never: the handler's first fetch faults there. (The engine
  // would take the EXC_RETURN values at its top for a return.)
  if (*vector >= memory::kSystemRegion) {
    const std::string what = "vector " + std::to_string(exception) + " (" + describeException(exception) +
                             ") holds " + memory::hex(*vector) + ", in the execute-never system region";
    outcome.fault = Fault{exception::kMemManage, fault::kInstructionAccessViolation, std::nullopt,
                          "memory management fault: " + what};
    return std::nullopt;
  }
  return *vector & ~1u;
}

ExceptionOutcome ExceptionEntry::enter(unsigned exception, const PriorityMasks& masks) {
  const std::uint32_t control = registers_.read(UC_ARM_REG_CONTROL);
  const bool fromThread = !scs_.inHandler();
  if (fromThread && (control & kControlSpsel) != 0) {
    return {std::nullopt, "the process stack (CONTROL.SPSEL) is not modelled"};
  }
  const bool extended = (control & kControlFpca) != 0;
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  // An extended frame is always 8-byte aligned; a basic one when CCR.STKALIGN asks.
  const bool alignTo8 = extended || scs_.stackAlignedTo8();
  const std::uint32_t sp = heldStackPointer(exception);
  const bool realigned = alignTo8 && (sp & 4u) != 0;
  const std::uint32_t frame = (sp - frameSize) & ~(alignTo8 ? 7u : 3u);
  const bool writable = memory::inSram(frame, frameSize);
  if (writable) pushFrame(frame, extended, realigned);
  // SP moves to the frame even when the stacking fails.
  registers_.write(UC_ARM_REG_SP, frame);
  std::uint32_t excReturn = kExcReturnHandler | (fromThread ? kExcReturnThreadBit : 0u);
  if (extended) excReturn &= ~kExcReturnBasicFrame;
  registers_.write(UC_ARM_REG_LR, excReturn);
  registers_.write(UC_ARM_REG_XPSR_NZCVQG, (registers_.read(UC_ARM_REG_XPSR) & ~kItStateMask) | kThumbState);
  registers_.write(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  if (!writable) {
    return takeDerived({exception::kBusFault, fault::kStackingError, std::nullopt,
                        "bus fault: stacking the frame for " + describeException(exception) + " at " + memory::hex(frame) +
                            ", outside SRAM"},
                       masks, kEntryCycles);
  }
  ExceptionOutcome outcome;
  const auto handler = handlerAddress(exception, outcome);
  beginHandler(exception, handler.value_or(0), kEntryCycles);
  return outcome;
}

void ExceptionEntry::pushFrame(std::uint32_t frame, bool extended, bool realigned) {
  std::uint32_t* slot = bus_.sramWord(frame);
  for (int reg : kStackedCoreRegisters) *slot++ = registers_.read(reg);
  *slot++ = registers_.read(UC_ARM_REG_PC);
  const std::uint32_t xpsr = registers_.read(UC_ARM_REG_XPSR);
  *slot++ = (xpsr & ~kFrameRealigned) | kThumbState | (realigned ? kFrameRealigned : 0u);
  if (!extended) return;
  // The values lazy stacking would save later are the ones in the registers now.
  for (unsigned s = 0; s < kStackedFloatRegisters; ++s) *slot++ = registers_.read(UC_ARM_REG_S0 + static_cast<int>(s));
  *bus_.sramWord(frame + kFpscrSlot) = registers_.read(UC_ARM_REG_FPSCR);
  if (scs_.lazyStackingEnabled()) scs_.recordLazyFrame(frame + kFloatingPointArea);
}

void ExceptionEntry::beginHandler(unsigned exception, std::uint32_t handler, Cycle cost) {
  scs_.activate(exception);
  registers_.setIpsr(exception);
  registers_.write(UC_ARM_REG_PC, handler | 1u);
  std::string name = nameAt_(handler);
  if (name.empty()) name = describeException(exception);
  handlerStats_[name].entries++;
  handlers_.push_back({exception, std::move(name), clock_.now()});
  if (listener_) {
    // Chained from a return: a tail-chain, or the unstacking fault taken in the return's place.
    listener_(HandlerEvent{exception, handlers_.back().name, true, clock_.now(), scs_.pendedAt(exception),
                           cost == kTailChainCycles, cost});
  }
  clock_.advanceTo(clock_.now() + cost);
  overheadCycles_ += cost;
}

void ExceptionEntry::endHandler() {
  if (handlers_.empty()) return;
  const ActiveHandler& finished = handlers_.back();
  handlerStats_[finished.name].cycles += clock_.now() - finished.enteredAt;
  announce(finished.exception, finished.name, false);
  handlers_.pop_back();
}

void ExceptionEntry::announce(unsigned exception, const std::string& name, bool entry) {
  if (listener_) listener_(HandlerEvent{exception, name, entry, clock_.now()});
}

ExceptionOutcome ExceptionEntry::tailChain(unsigned exception, std::uint32_t excReturn) {
  // The chained handler returns the same way, whatever the last one left in LR.
  registers_.write(UC_ARM_REG_LR, excReturn);
  ExceptionOutcome outcome;
  const auto handler = handlerAddress(exception, outcome);
  beginHandler(exception, handler.value_or(0), kTailChainCycles);
  return outcome;
}

ExceptionOutcome ExceptionEntry::exceptionReturn(std::uint32_t excReturn, PriorityMasks& masks) {
  const unsigned finished = scs_.currentException();
  endHandler();
  scs_.deactivate(finished);
  if (masks.faultmask && finished != exception::kNmi) {
    registers_.write(UC_ARM_REG_FAULTMASK, 0);  // every return but NMI's clears FAULTMASK
    masks.faultmask = false;
  }
  if ((excReturn & kExcReturnProcessStack) != 0) {
    return {std::nullopt, "exception return to the process stack (not modelled)"};
  }
  if (const auto next = scs_.nextToTake(masks)) return tailChain(*next, excReturn);
  return unstack(excReturn, masks);
}

ExceptionOutcome ExceptionEntry::unstack(std::uint32_t excReturn, const PriorityMasks& masks) {
  const bool extended = (excReturn & kExcReturnBasicFrame) == 0;
  const std::uint32_t frame = heldStackPointer(0);
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  if (!memory::inSram(frame, frameSize)) {
    // The return is abandoned: the handler's exception is already inactive and SP stays.
    registers_.write(UC_ARM_REG_LR, excReturn);
    return takeDerived({exception::kBusFault, fault::kUnstackingError, std::nullopt,
                        "bus fault: unstacking the exception frame at " + memory::hex(frame) + ", outside SRAM"},
                       masks, kTailChainCycles);
  }
  const std::uint32_t* slot = bus_.sramWord(frame);
  for (int reg : kStackedCoreRegisters) registers_.write(reg, *slot++);
  const std::uint32_t returnAddress = *slot++;
  const std::uint32_t xpsr = *slot++;
  if (extended) {
    for (unsigned s = 0; s < kStackedFloatRegisters; ++s) registers_.write(UC_ARM_REG_S0 + static_cast<int>(s), *slot++);
    registers_.write(UC_ARM_REG_FPSCR, *bus_.sramWord(frame + kFpscrSlot));
  }
  registers_.write(UC_ARM_REG_SP, frame + frameSize + ((xpsr & kFrameRealigned) != 0 ? 4u : 0u));
  registers_.write(UC_ARM_REG_XPSR_NZCVQG, xpsr | kThumbState);
  const std::uint32_t control = registers_.read(UC_ARM_REG_CONTROL);
  registers_.write(UC_ARM_REG_CONTROL, extended ? control | kControlFpca : control & ~kControlFpca);
  registers_.setIpsr(xpsr & kIpsrMask);
  registers_.write(UC_ARM_REG_PC, returnAddress | 1u);
  clock_.advanceTo(clock_.now() + kReturnCycles);
  overheadCycles_ += kReturnCycles;
  return {};
}

}  // namespace sim
