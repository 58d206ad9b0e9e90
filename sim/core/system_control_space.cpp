#include "system_control_space.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace sim {
namespace {

using namespace tm4c123::scs;

// SHCSR active bits by exception.
struct ActiveBit {
  unsigned exception;
  unsigned bit;
};
constexpr ActiveBit kShcsrActive[] = {
    {exception::kMemManage, shcsr::MEMFAULTACT_BIT}, {exception::kBusFault, shcsr::BUSFAULTACT_BIT},
    {exception::kUsageFault, shcsr::USGFAULTACT_BIT}, {exception::kSvCall, shcsr::SVCALLACT_BIT},
    {exception::kDebugMonitor, shcsr::MONITORACT_BIT}, {exception::kPendSv, shcsr::PENDSVACT_BIT},
    {exception::kSysTick, shcsr::SYSTICKACT_BIT}};

constexpr unsigned kBitsPerWord = 32, kBytesPerWord = 4, kBitsPerByte = 8;

// Visits the set bits in increasing order, 64 at a time, so a sparse set costs a few words.
template <std::size_t N, typename Visit>
void forEachSetBit(const std::bitset<N>& bits, Visit visit) {
  constexpr std::size_t kChunk = 64;
  const std::bitset<N> chunkMask(~std::uint64_t{0});
  for (std::size_t base = 0; base < N; base += kChunk) {
    for (auto chunk = ((bits >> base) & chunkMask).to_ullong(); chunk != 0; chunk &= chunk - 1)
      visit(base + static_cast<std::size_t>(std::countr_zero(chunk)));
  }
}

}  // namespace

void SystemControlSpace::reset() {
  enabled_.reset();
  pending_.reset();
  pendEvent_ = false;
  active_.reset();
  priority_.fill(0);
  stack_.clear();
  vtor_ = prigroup_ = scr_ = shcsrEnables_ = cfsr_ = hfsr_ = mmfar_ = bfar_ = cpacr_ = 0;
  ccr_ = ccr::RESET;
  fpccr_ = fpccr::RESET;
  fpcar_ = fpdscr_ = 0;
  enableSystemHandlers();
  mostUrgent_.reset();
  coreDebug_.setLockedUp(false);
  announceTakeableChange();
  // level_ follows the peripherals' lines, which a core reset does not touch; the debugger's
  // state and DEMCR survive it too.
}

void SystemControlSpace::enableSystemHandlers() {
  for (unsigned n = exception::kNmi; n < exception::kFirstInterrupt; ++n) {
    const bool configurable = n >= exception::kMemManage && n <= exception::kUsageFault;
    enabled_[n] = !configurable || (shcsrEnables_ >> (shcsr::ENABLE_SHIFT + n - exception::kMemManage) & 1u) != 0;
  }
}

bool SystemControlSpace::isPriorityRegister(std::uint32_t offset) const {
  return (offset >= IPR && offset < IPR_END) || (offset >= SHPR1 && offset < SHPR_END);
}

bool SystemControlSpace::implements(std::uint32_t offset) const {
  constexpr std::uint32_t kBanks[] = {ISER, ICER, ISPR, ICPR, IABR};
  constexpr std::uint32_t kRegisters[] = {ICTR, CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHCSR, CFSR,
                                          HFSR, MMFAR, BFAR, CPACR, STIR, FPCCR, FPCAR, FPDSCR};
  if (isPriorityRegister(offset) || coreDebug_.implements(offset) || identity_.read(offset)) return true;
  if (SysTickModel::covers(offset)) return sysTick_ != nullptr && (offset & 3) == 0;
  const auto inBank = [offset](std::uint32_t bank) { return offset >= bank && offset < bank + INTERRUPT_BANK_SIZE; };
  return std::any_of(std::begin(kBanks), std::end(kBanks), inBank) ||
         std::find(std::begin(kRegisters), std::end(kRegisters), offset) != std::end(kRegisters);
}

std::uint32_t SystemControlSpace::peek(std::uint32_t offset) {
  if (SysTickModel::covers(offset)) return sysTick_ != nullptr ? sysTick_->peek(offset) : 0;
  return read(offset);
}

bool SystemControlSpace::holdsBetweenEvents(std::uint32_t offset) const {
  return SysTickModel::covers(offset) && (sysTick_ == nullptr || sysTick_->holdsBetweenEvents(offset));
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  if (offset == ICTR) return ICTR_INTLINESNUM;
  if (SysTickModel::covers(offset)) return sysTick_ != nullptr ? sysTick_->read(offset) : 0;
  if (offset >= ISER && offset < ISER + INTERRUPT_BANK_SIZE)
    return interruptBits(enabled_, (offset - ISER) / kBytesPerWord);
  if (offset >= ICER && offset < ICER + INTERRUPT_BANK_SIZE)
    return interruptBits(enabled_, (offset - ICER) / kBytesPerWord);
  if (offset >= ISPR && offset < ISPR + INTERRUPT_BANK_SIZE)
    return interruptBits(pending_, (offset - ISPR) / kBytesPerWord);
  if (offset >= ICPR && offset < ICPR + INTERRUPT_BANK_SIZE)
    return interruptBits(pending_, (offset - ICPR) / kBytesPerWord);
  if (offset >= IABR && offset < IABR + INTERRUPT_BANK_SIZE)
    return interruptBits(active_, (offset - IABR) / kBytesPerWord);
  if (offset >= IPR && offset < IPR_END)
    return priorityWord(exception::kFirstInterrupt + (offset - IPR));
  if (CoreDebugModel::covers(offset)) return coreDebug_.read(offset);
  if (const auto id = identity_.read(offset)) return *id;
  return readSystemControlBlock(offset);
}

std::uint32_t SystemControlSpace::readSystemControlBlock(std::uint32_t offset) const {
  switch (offset) {
    case CPUID: return CPUID_CORTEX_M4_R0P1;
    case ICSR: return readIcsr();
    case VTOR: return vtor_;
    case AIRCR: return (aircr::VECTKEYSTAT << aircr::VECTKEY_SHIFT) | (prigroup_ << aircr::PRIGROUP_SHIFT);
    case SCR: return scr_;
    case CCR: return ccr_;
    case SHCSR: return readShcsr();
    case CFSR: return cfsr_;
    case HFSR: return hfsr_;
    case MMFAR: return mmfar_;
    case BFAR: return bfar_;
    case CPACR: return cpacr_;
    case FPCCR: return fpccr_;
    case FPCAR: return fpcar_;
    case FPDSCR: return fpdscr_;
    default: break;
  }
  if (offset >= SHPR1 && offset < SHPR_END) return priorityWord(offset - SHPR1 + exception::kMemManage);
  return 0;
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) {
  const bool storage = isPriorityRegister(offset) || offset == CPACR || offset == VTOR;
  if (storage && lanes != kWholeWord) value |= read(offset) & ~laneBits(lanes);
  if (offset >= ISER && offset < ISER + INTERRUPT_BANK_SIZE) {
    forEachInterruptBit(offset - ISER, value, [this](unsigned n) { enabled_.set(n); });
  } else if (offset >= ICER && offset < ICER + INTERRUPT_BANK_SIZE) {
    forEachInterruptBit(offset - ICER, value, [this](unsigned n) { enabled_.reset(n); });
  } else if (offset >= ISPR && offset < ISPR + INTERRUPT_BANK_SIZE) {
    forEachInterruptBit(offset - ISPR, value, [this](unsigned n) {
      notePending(n);
      pending_.set(n);
    });
  } else if (offset >= ICPR && offset < ICPR + INTERRUPT_BANK_SIZE) {
    // A line still asserted pends again at once, as the NVIC samples it.
    forEachInterruptBit(offset - ICPR, value,
                        [this](unsigned n) { pending_[n] = level_[n] && !active_[n]; });
  } else if (offset >= IPR && offset < IPR_END) {
    setPriorityWord(exception::kFirstInterrupt + (offset - IPR), value);
  } else if (offset >= SHPR1 && offset < SHPR_END) {
    setPriorityWord(offset - SHPR1 + exception::kMemManage, value);
  } else if (SysTickModel::covers(offset)) {
    if (sysTick_ != nullptr && lanes != kWholeWord) value |= sysTick_->peek(offset) & ~laneBits(lanes);
    if (sysTick_ != nullptr) sysTick_->write(offset, value);
  } else if (CoreDebugModel::covers(offset)) {
    coreDebug_.write(offset, lanes == kWholeWord ? value : (coreDebug_.read(offset) & ~laneBits(lanes)) | value);
  } else {
    writeSystemControlBlock(offset, value);
  }
  refreshMostUrgent();
  // Priorities and their grouping move the execution priority as well as the order.
  if (isPriorityRegister(offset) || offset == AIRCR) announceTakeableChange();
}

void SystemControlSpace::writeSystemControlBlock(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case ICSR: writeIcsr(value); break;
    case VTOR: vtor_ = value & vtor::TBLOFF_MASK; break;
    case AIRCR:
      if ((value >> aircr::VECTKEY_SHIFT) != aircr::VECTKEY) break;
      prigroup_ = (value >> aircr::PRIGROUP_SHIFT) & aircr::PRIGROUP_MASK;
      if ((value & aircr::SYSRESETREQ) != 0 && resetRequest_) resetRequest_();
      break;  // VECTRESET and VECTCLRACTIVE are for a debugger, not modelled
    case SCR: scr_ = value; break;
    case CCR: ccr_ = value; break;
    case SHCSR:
      shcsrEnables_ = value & shcsr::ENABLE_MASK;
      enableSystemHandlers();
      break;
    case CFSR: cfsr_ &= ~value; break;
    case HFSR: hfsr_ &= ~value; break;
    case MMFAR: mmfar_ = value; break;
    case BFAR: bfar_ = value; break;
    case CPACR: cpacr_ = value & cpacr::FULL_ACCESS; break;
    case STIR: pend(exception::kFirstInterrupt + (value & stir::INTID_MASK)); break;
    case FPCCR: fpccr_ = (fpccr_ & ~fpccr::WRITABLE) | (value & fpccr::WRITABLE); break;
    case FPCAR: fpcar_ = value & ~std::uint32_t{7}; break;
    case FPDSCR: fpdscr_ = value; break;
    default: break;
  }
}

std::uint32_t SystemControlSpace::interruptBits(const std::bitset<exception::kCount>& bits,
                                                unsigned word) const {
  std::uint32_t value = 0;
  for (unsigned bit = 0; bit < kBitsPerWord; ++bit) {
    const unsigned n = exception::kFirstInterrupt + word * kBitsPerWord + bit;
    if (n < exception::kCount && bits[n]) value |= 1u << bit;
  }
  return value;
}

template <typename Action>
void SystemControlSpace::forEachInterruptBit(std::uint32_t offset, std::uint32_t value, Action action) {
  const unsigned word = offset / kBytesPerWord;
  for (unsigned bit = 0; bit < kBitsPerWord; ++bit) {
    const unsigned n = exception::kFirstInterrupt + word * kBitsPerWord + bit;
    if ((value >> bit & 1u) != 0 && n < exception::kCount) action(n);
  }
}

std::uint32_t SystemControlSpace::readIcsr() const {
  std::uint32_t value = currentException();
  if (pending_[exception::kNmi]) value |= icsr::NMIPENDSET;
  if (pending_[exception::kPendSv]) value |= icsr::PENDSVSET;
  if (pending_[exception::kSysTick]) value |= icsr::PENDSTSET;
  if ((pending_ >> exception::kFirstInterrupt).any()) value |= icsr::ISRPENDING;
  if (const auto next = mostUrgentPending()) value |= *next << icsr::VECTPENDING_SHIFT;
  if (stack_.size() <= 1) value |= icsr::RETTOBASE;
  return value;
}

void SystemControlSpace::writeIcsr(std::uint32_t value) {
  if ((value & icsr::NMIPENDSET) != 0) pend(exception::kNmi);
  if ((value & icsr::PENDSVSET) != 0) pend(exception::kPendSv);
  if ((value & icsr::PENDSVCLR) != 0) pending_.reset(exception::kPendSv);
  if ((value & icsr::PENDSTSET) != 0) pend(exception::kSysTick);
  if ((value & icsr::PENDSTCLR) != 0) pending_.reset(exception::kSysTick);
}

std::uint32_t SystemControlSpace::readShcsr() const {
  std::uint32_t value = shcsrEnables_;
  for (const ActiveBit& entry : kShcsrActive) {
    if (active_[entry.exception]) value |= 1u << entry.bit;
  }
  return value;
}

std::uint32_t SystemControlSpace::priorityWord(unsigned firstException) const {
  std::uint32_t value = 0;
  for (unsigned lane = 0; lane < kBytesPerWord; ++lane) {
    const unsigned n = firstException + lane;
    if (n < exception::kCount) value |= std::uint32_t{priority_[n]} << (lane * kBitsPerByte);
  }
  return value;
}

void SystemControlSpace::setPriorityWord(unsigned firstException, std::uint32_t value) {
  for (unsigned lane = 0; lane < kBytesPerWord; ++lane) {
    const unsigned n = firstException + lane;
    if (n < exception::kCount && n > exception::kHardFault) {
      priority_[n] = static_cast<std::uint8_t>(value >> (lane * kBitsPerByte)) & IMPLEMENTED_PRIORITY_BITS;
    }
  }
}

void SystemControlSpace::setLevel(unsigned interruptNumber, bool asserted) {
  if (interruptNumber >= exception::kCount) return;
  // Level-sensitive: an assertion latches pending; the latch survives the line's release.
  if (asserted && !level_[interruptNumber]) pend(interruptNumber);
  level_[interruptNumber] = asserted;
}

// The common change, one more exception pending, needs no search: it either beats the most
// urgent one or leaves it.
void SystemControlSpace::pend(unsigned n) {
  if (n == 0 || n >= exception::kCount || pending_[n]) return;
  notePending(n);
  pending_.set(n);
  if (!enabled_[n]) return;
  const bool beats = !mostUrgent_ || pendingOrder(n) < pendingOrder(*mostUrgent_) ||
                     (pendingOrder(n) == pendingOrder(*mostUrgent_) && n < *mostUrgent_);
  if (!beats) return;
  mostUrgent_ = n;
  announceTakeableChange();
}

// With SEVONPEND, any exception entering the pending state is a wake-up event, enabled or not.
// Its pend time is the event's own, not the later cycle at which the processor fires it.
void SystemControlSpace::notePending(unsigned n) {
  if (pending_[n]) return;
  if (pendingSignalsEvent()) pendEvent_ = true;
  stampPend(n);
}

void SystemControlSpace::stampPend(unsigned n) { pendedAt_[n] = clock_ != nullptr ? clock_->eventTime() : 0; }

bool SystemControlSpace::isEnabled(unsigned n) const { return n < exception::kCount && enabled_[n]; }

// Ties go to the lower exception number, so the scan keeps the first of equals.
void SystemControlSpace::refreshMostUrgent() {
  const auto takeable = pending_ & enabled_;
  std::optional<unsigned> best;
  forEachSetBit(takeable, [&](std::size_t n) {
    if (!best || pendingOrder(static_cast<unsigned>(n)) < pendingOrder(*best)) best = static_cast<unsigned>(n);
  });
  if (best == mostUrgent_) return;
  mostUrgent_ = best;
  announceTakeableChange();
}

void SystemControlSpace::announceTakeableChange() const {
  if (takeableChange_) takeableChange_();
}

int SystemControlSpace::priority(unsigned n) const {
  constexpr int kResetPriority = -3, kNmiPriority = -2, kHardFaultPriority = -1;
  if (n == exception::kReset) return kResetPriority;
  if (n == exception::kNmi) return kNmiPriority;
  if (n == exception::kHardFault) return kHardFaultPriority;
  return groupPriority(priority_[n]);
}

// Among pending exceptions the subpriority decides between equal group priorities, and only
// then the number; preemption looks at the group priority alone (priority()).
int SystemControlSpace::pendingOrder(unsigned n) const {
  if (n <= exception::kHardFault) return priority(n);
  return priority_[n];
}

int SystemControlSpace::groupPriority(std::uint8_t priorityByte) const {
  constexpr std::uint32_t kPriorityByte = 0xFF;
  // PRIGROUP splits the byte: bits above PRIGROUP are the group priority that preempts.
  const std::uint32_t groupMask = (kPriorityByte << (prigroup_ + 1)) & kPriorityByte;
  return static_cast<int>(priorityByte & groupMask);
}

int SystemControlSpace::executionPriority(const PriorityMasks& masks) const {
  constexpr int kFaultMaskPriority = -1, kPrimaskPriority = 0;
  int current = exception::kThreadPriority;
  for (unsigned n : stack_) current = std::min(current, priority(n));
  // BASEPRI's bits below the implemented ones read as zero, so a value held only there boosts nothing.
  const auto basepri = static_cast<std::uint8_t>(masks.basepri & IMPLEMENTED_PRIORITY_BITS);
  if (basepri != 0) current = std::min(current, groupPriority(basepri));
  if (masks.primask) current = std::min(current, kPrimaskPriority);
  if (masks.faultmask) current = std::min(current, kFaultMaskPriority);
  return current;
}

void SystemControlSpace::setDebugMask(bool mask) {
  if (mask == coreDebug_.masksInterrupts()) return;
  coreDebug_.setMaskInterrupts(mask);
  announceTakeableChange();
}

// What C_MASKINTS leaves: NMI, the faults, SVCall and the debug monitor.
std::optional<unsigned> SystemControlSpace::mostUrgentUnmasked() const {
  std::optional<unsigned> best;
  for (unsigned n = exception::kNmi; n < exception::kPendSv; ++n) {
    if (pending_[n] && enabled_[n] && (!best || priority(n) < priority(*best))) best = n;
  }
  return best;
}

std::optional<unsigned> SystemControlSpace::nextToTake(const PriorityMasks& masks) const {
  auto best = mostUrgentPending();
  if (best && *best >= exception::kPendSv && coreDebug_.masksInterrupts()) best = mostUrgentUnmasked();
  if (!best || priority(*best) >= executionPriority(masks)) return std::nullopt;
  return best;
}

void SystemControlSpace::activate(unsigned n) {
  pending_.reset(n);
  active_.set(n);
  stack_.push_back(n);
  refreshMostUrgent();
  announceTakeableChange();
}

void SystemControlSpace::deactivate(unsigned n) {
  active_.reset(n);
  if (!stack_.empty() && stack_.back() == n) stack_.pop_back();
  if (level_[n] && !pending_[n]) {
    stampPend(n);
    pending_.set(n);
  }
  refreshMostUrgent();
  announceTakeableChange();
}

std::optional<unsigned> SystemControlSpace::routeFault(unsigned faultException, const PriorityMasks& masks) {
  const int current = executionPriority(masks);
  if (faultException != exception::kHardFault && isEnabled(faultException) &&
      priority(faultException) < current) {
    return faultException;
  }
  if (priority(exception::kHardFault) >= current) return std::nullopt;  // lockup
  if (faultException != exception::kHardFault) hfsr_ |= fault::kHardFaultForced;
  return exception::kHardFault;
}

void SystemControlSpace::recordFault(std::uint32_t cfsrBits, std::optional<std::uint32_t> faultAddress) {
  cfsr_ |= cfsrBits;
  if (faultAddress) {
    cfsr_ |= fault::kBusFaultAddressValid;
    bfar_ = *faultAddress;
  }
}

bool SystemControlSpace::floatingPointEnabled() const { return (cpacr_ & cpacr::CP10) != 0; }
bool SystemControlSpace::lazyStackingEnabled() const { return (fpccr_ & fpccr::LSPEN) != 0; }
void SystemControlSpace::recordLazyFrame(std::uint32_t floatingPointArea) {
  fpccr_ |= fpccr::LSPACT;
  fpcar_ = floatingPointArea;
}
bool SystemControlSpace::stackAlignedTo8() const { return (ccr_ & ccr::STKALIGN) != 0; }

void SystemControlSpace::save(StateWriter& out) const {
  for (const auto* bits : {&enabled_, &pending_, &active_, &level_}) out.put(*bits);
  out.put(mostUrgent_);
  out.put(pendEvent_);
  out.put(priority_);
  out.putBytes({reinterpret_cast<const std::uint8_t*>(stack_.data()), stack_.size() * sizeof(unsigned)});
  for (const std::uint32_t value : {vtor_, prigroup_, scr_, ccr_, shcsrEnables_, cfsr_, hfsr_, mmfar_, bfar_, cpacr_,
                                    fpccr_, fpcar_, fpdscr_})
    out.put(value);
  coreDebug_.save(out);
}

void SystemControlSpace::restore(StateReader& in) {
  for (auto* bits : {&enabled_, &pending_, &active_, &level_}) in.get(*bits);
  in.get(mostUrgent_);
  in.get(pendEvent_);
  in.get(priority_);
  const auto stack = in.getBytes();
  if (stack.size() % sizeof(unsigned) != 0) throw StateError("an exception stack of odd length");
  stack_.resize(stack.size() / sizeof(unsigned));
  if (!stack.empty()) std::memcpy(stack_.data(), stack.data(), stack.size());
  for (std::uint32_t* value : {&vtor_, &prigroup_, &scr_, &ccr_, &shcsrEnables_, &cfsr_, &hfsr_, &mmfar_, &bfar_,
                               &cpacr_, &fpccr_, &fpcar_, &fpdscr_})
    in.get(*value);
  coreDebug_.restore(in);
  announceTakeableChange();
}

}  // namespace sim
