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
  handlerStats_.clear();
  causes_.fill({});
}

std::optional<std::string> ExceptionEntry::raise(const Fault& fault, const PriorityMasks& masks) {
  const auto target = scs_.routeFault(fault.exception, masks);
  if (!target) return fault.cause;
  scs_.recordFault(fault.statusBits, fault.address);
  causes_[*target] = fault.cause;
  scs_.pend(*target);
  return std::nullopt;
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
  return *vector & ~1u;
}

ExceptionOutcome ExceptionEntry::enter(unsigned exception) {
  const std::uint32_t control = registers_.read(UC_ARM_REG_CONTROL);
  const bool fromThread = !scs_.inHandler();
  if (fromThread && (control & kControlSpsel) != 0) {
    return {std::nullopt, "the process stack (CONTROL.SPSEL) is not modelled"};
  }
  const bool extended = (control & kControlFpca) != 0;
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  const std::uint32_t sp = registers_.read(UC_ARM_REG_SP);
  const bool realign = scs_.stackAlignedTo8() && (sp & 4u) != 0;
  const std::uint32_t frame = (sp - frameSize) & ~(realign ? 4u : 0u);
  if (!memory::inSram(frame, frameSize)) {
    return {std::nullopt, "stack overflow: the exception frame for " + describeException(exception) + " at " +
                              memory::hex(frame) + " is outside SRAM"};
  }
  std::uint32_t* slot = bus_.sramWord(frame);
  for (int reg : kStackedCoreRegisters) *slot++ = registers_.read(reg);
  *slot++ = registers_.read(UC_ARM_REG_PC);
  const std::uint32_t xpsr = registers_.read(UC_ARM_REG_XPSR);
  *slot++ = (xpsr & ~kFrameRealigned) | kThumbState | (realign ? kFrameRealigned : 0u);
  if (extended) {
    // The values lazy stacking would save later are the ones in the registers now.
    for (unsigned s = 0; s < kStackedFloatRegisters; ++s) *slot++ = registers_.read(UC_ARM_REG_S0 + static_cast<int>(s));
    *bus_.sramWord(frame + kFpscrSlot) = registers_.read(UC_ARM_REG_FPSCR);
    if (scs_.lazyStackingEnabled()) scs_.recordLazyFrame(frame + kFloatingPointArea);
  }
  registers_.write(UC_ARM_REG_SP, frame);
  std::uint32_t excReturn = kExcReturnHandler | (fromThread ? kExcReturnThreadBit : 0u);
  if (extended) excReturn &= ~kExcReturnBasicFrame;
  registers_.write(UC_ARM_REG_LR, excReturn);
  registers_.write(UC_ARM_REG_XPSR_NZCVQG, (xpsr & ~kItStateMask) | kThumbState);
  registers_.write(UC_ARM_REG_CONTROL, control & ~kControlFpca);
  ExceptionOutcome outcome;
  const auto handler = handlerAddress(exception, outcome);
  beginHandler(exception, handler.value_or(0), kEntryCycles);
  return outcome;
}

void ExceptionEntry::beginHandler(unsigned exception, std::uint32_t handler, Cycle cost) {
  scs_.activate(exception);
  registers_.setIpsr(exception);
  registers_.write(UC_ARM_REG_PC, handler | 1u);
  std::string name = nameAt_(handler);
  if (name.empty()) name = describeException(exception);
  handlerStats_[name].entries++;
  handlers_.push_back({exception, std::move(name), clock_.now()});
  announce(exception, handlers_.back().name, true);
  clock_.advanceTo(clock_.now() + cost);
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

ExceptionOutcome ExceptionEntry::tailChain(unsigned exception) {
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
  if (const auto next = scs_.nextToTake(masks)) return tailChain(*next);
  return unstack(excReturn);
}

ExceptionOutcome ExceptionEntry::unstack(std::uint32_t excReturn) {
  const bool extended = (excReturn & kExcReturnBasicFrame) == 0;
  const std::uint32_t frame = registers_.read(UC_ARM_REG_SP);
  const std::uint32_t frameSize = extended ? kExtendedFrame : kBasicFrame;
  if (!memory::inSram(frame, frameSize) || (frame & 3) != 0) {
    return {std::nullopt, "exception return with the stack pointer at " + memory::hex(frame) + " outside SRAM"};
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
  return {};
}

}  // namespace sim
