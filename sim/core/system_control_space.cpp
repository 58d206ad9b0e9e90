#include "system_control_space.h"

#include <algorithm>

namespace sim {
namespace {

// Register offsets inside the 4 KiB window.
constexpr std::uint32_t kIctr = 0x004;
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280;
constexpr std::uint32_t kIabr = 0x300, kIpr = 0x400, kIprEnd = 0x4F0;
constexpr std::uint32_t kInterruptBankSize = 0x80;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C;
constexpr std::uint32_t kScr = 0xD10, kCcr = 0xD14, kShpr1 = 0xD18, kShprEnd = 0xD24;
constexpr std::uint32_t kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C, kMmfar = 0xD34;
constexpr std::uint32_t kBfar = 0xD38, kCpacr = 0xD88, kStir = 0xF00, kFpccr = 0xF34;
constexpr std::uint32_t kFpcar = 0xF38, kFpdscr = 0xF3C;

constexpr std::uint32_t kCortexM4r0p1 = 0x410FC241;
constexpr std::uint32_t kInterruptControllerLines = 4;  // ICTR: (4 + 1) * 32 lines
constexpr std::uint32_t kCcrStackAlign = 1u << 9;       // STKALIGN
constexpr std::uint32_t kCcrReset = kCcrStackAlign;
constexpr std::uint32_t kFpccrReset = 0xC0000000;       // ASPEN | LSPEN
constexpr std::uint32_t kFpccrLazyActive = 1u << 0;     // LSPACT
constexpr std::uint32_t kFpccrLazyEnable = 1u << 30;    // LSPEN
constexpr std::uint32_t kFpccrWritable = 0xC0000000;
constexpr std::uint32_t kVtorMask = 0xFFFFFC00;
constexpr std::uint32_t kAircrKey = 0x05FA, kAircrReadKey = 0xFA05;
constexpr unsigned kAircrKeyShift = 16, kPrigroupShift = 8;
constexpr std::uint32_t kPrigroupMask = 7;
constexpr std::uint32_t kCpacrFullAccess = 0xF << 20;   // CP10, CP11
constexpr std::uint32_t kCpacrCp10 = 0x3 << 20;  // CP11 must match it
constexpr std::uint8_t kImplementedPriorityBits = 0xE0;  // TM4C123: three bits
constexpr std::uint32_t kStirMask = 0x1FF;
constexpr std::uint32_t kShcsrEnableMask = 0x7u << 16;  // MEMFAULTENA, BUSFAULTENA, USGFAULTENA
constexpr unsigned kShcsrEnableShift = 16;

// ICSR bits.
constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClear = 1u << 27;
constexpr std::uint32_t kSysTickPendSet = 1u << 26, kSysTickPendClear = 1u << 25;
constexpr std::uint32_t kIsrPending = 1u << 22, kReturnToBase = 1u << 11;
constexpr unsigned kVectPendingShift = 12;

// SHCSR active bits by exception.
struct ActiveBit {
  unsigned exception;
  unsigned bit;
};
constexpr ActiveBit kShcsrActive[] = {{exception::kMemManage, 0}, {exception::kBusFault, 1},
                                      {exception::kUsageFault, 3}, {exception::kSvCall, 7},
                                      {exception::kDebugMonitor, 8}, {exception::kPendSv, 10},
                                      {exception::kSysTick, 11}};

constexpr unsigned kBitsPerWord = 32, kBytesPerWord = 4, kBitsPerByte = 8;

}  // namespace

void SystemControlSpace::reset() {
  enabled_.reset();
  pending_.reset();
  active_.reset();
  priority_.fill(0);
  stack_.clear();
  changed_ = true;
  vtor_ = prigroup_ = scr_ = shcsrEnables_ = cfsr_ = hfsr_ = mmfar_ = bfar_ = cpacr_ = 0;
  ccr_ = kCcrReset;
  fpccr_ = kFpccrReset;
  fpcar_ = fpdscr_ = 0;
  // level_ follows the peripherals' lines, which a core reset does not touch.
}

bool SystemControlSpace::isPriorityRegister(std::uint32_t offset) const {
  return (offset >= kIpr && offset < kIprEnd) || (offset >= kShpr1 && offset < kShprEnd);
}

std::uint32_t SystemControlSpace::read(std::uint32_t offset) {
  if (offset == kIctr) return kInterruptControllerLines;
  if (offset >= kIser && offset < kIser + kInterruptBankSize)
    return interruptBits(enabled_, (offset - kIser) / kBytesPerWord);
  if (offset >= kIcer && offset < kIcer + kInterruptBankSize)
    return interruptBits(enabled_, (offset - kIcer) / kBytesPerWord);
  if (offset >= kIspr && offset < kIspr + kInterruptBankSize)
    return interruptBits(pending_, (offset - kIspr) / kBytesPerWord);
  if (offset >= kIcpr && offset < kIcpr + kInterruptBankSize)
    return interruptBits(pending_, (offset - kIcpr) / kBytesPerWord);
  if (offset >= kIabr && offset < kIabr + kInterruptBankSize)
    return interruptBits(active_, (offset - kIabr) / kBytesPerWord);
  if (offset >= kIpr && offset < kIprEnd)
    return priorityWord(exception::kFirstInterrupt + (offset - kIpr));
  return readSystemControlBlock(offset);
}

std::uint32_t SystemControlSpace::readSystemControlBlock(std::uint32_t offset) const {
  switch (offset) {
    case kCpuid: return kCortexM4r0p1;
    case kIcsr: return readIcsr();
    case kVtor: return vtor_;
    case kAircr: return (kAircrReadKey << kAircrKeyShift) | (prigroup_ << kPrigroupShift);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShcsr: return readShcsr();
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kCpacr: return cpacr_;
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    default: break;
  }
  if (offset >= kShpr1 && offset < kShprEnd) return priorityWord(offset - kShpr1 + exception::kMemManage);
  return 0;  // SysTick and the debug registers are not modelled
}

void SystemControlSpace::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kIser && offset < kIser + kInterruptBankSize) {
    forEachInterruptBit(offset - kIser, value, [this](unsigned n) { enabled_.set(n); });
  } else if (offset >= kIcer && offset < kIcer + kInterruptBankSize) {
    forEachInterruptBit(offset - kIcer, value, [this](unsigned n) { enabled_.reset(n); });
  } else if (offset >= kIspr && offset < kIspr + kInterruptBankSize) {
    forEachInterruptBit(offset - kIspr, value, [this](unsigned n) { pending_.set(n); });
  } else if (offset >= kIcpr && offset < kIcpr + kInterruptBankSize) {
    // A line still asserted pends again at once, as the NVIC samples it.
    forEachInterruptBit(offset - kIcpr, value,
                        [this](unsigned n) { pending_[n] = level_[n] && !active_[n]; });
  } else if (offset >= kIpr && offset < kIprEnd) {
    setPriorityWord(exception::kFirstInterrupt + (offset - kIpr), value);
  } else if (offset >= kShpr1 && offset < kShprEnd) {
    setPriorityWord(offset - kShpr1 + exception::kMemManage, value);
  } else {
    writeSystemControlBlock(offset, value);
  }
  changed_ = true;
}

void SystemControlSpace::writeSystemControlBlock(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kIcsr: writeIcsr(value); break;
    case kVtor: vtor_ = value & kVtorMask; break;
    case kAircr:
      if ((value >> kAircrKeyShift) == kAircrKey) prigroup_ = (value >> kPrigroupShift) & kPrigroupMask;
      break;  // SYSRESETREQ and VECTCLRACTIVE are not modelled
    case kScr: scr_ = value; break;
    case kCcr: ccr_ = value; break;
    case kShcsr: shcsrEnables_ = value & kShcsrEnableMask; break;
    case kCfsr: cfsr_ &= ~value; break;
    case kHfsr: hfsr_ &= ~value; break;
    case kMmfar: mmfar_ = value; break;
    case kBfar: bfar_ = value; break;
    case kCpacr: cpacr_ = value & kCpacrFullAccess; break;
    case kStir: pend(exception::kFirstInterrupt + (value & kStirMask)); break;
    case kFpccr: fpccr_ = (fpccr_ & ~kFpccrWritable) | (value & kFpccrWritable); break;
    case kFpcar: fpcar_ = value & ~std::uint32_t{7}; break;
    case kFpdscr: fpdscr_ = value; break;
    default: break;
  }
}

void SystemControlSpace::writeNarrow(std::uint32_t offset, std::uint32_t value, unsigned size) {
  const unsigned shift = (offset % kBytesPerWord) * kBitsPerByte;
  const std::uint32_t word = offset & ~(kBytesPerWord - 1);
  const std::uint32_t laneMask = (size >= kBytesPerWord ? ~0u : ((1u << (size * kBitsPerByte)) - 1)) << shift;
  std::uint32_t merged = (value << shift) & laneMask;
  // Only the plain storage registers keep their other lanes; set/clear registers must not
  // see the other lanes' ones again.
  if (isPriorityRegister(word) || word == kCpacr || word == kVtor) merged |= read(word) & ~laneMask;
  write(word, merged);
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
  if (pending_[exception::kNmi]) value |= kNmiPendSet;
  if (pending_[exception::kPendSv]) value |= kPendSvSet;
  if (pending_[exception::kSysTick]) value |= kSysTickPendSet;
  for (unsigned n = exception::kFirstInterrupt; n < exception::kCount; ++n) {
    if (pending_[n]) value |= kIsrPending;
  }
  if (const auto next = mostUrgentPending()) value |= *next << kVectPendingShift;
  if (stack_.size() <= 1) value |= kReturnToBase;
  return value;
}

void SystemControlSpace::writeIcsr(std::uint32_t value) {
  if ((value & kNmiPendSet) != 0) pend(exception::kNmi);
  if ((value & kPendSvSet) != 0) pend(exception::kPendSv);
  if ((value & kPendSvClear) != 0) pending_.reset(exception::kPendSv);
  if ((value & kSysTickPendSet) != 0) pend(exception::kSysTick);
  if ((value & kSysTickPendClear) != 0) pending_.reset(exception::kSysTick);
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
      priority_[n] = static_cast<std::uint8_t>(value >> (lane * kBitsPerByte)) & kImplementedPriorityBits;
    }
  }
}

void SystemControlSpace::setLevel(unsigned interruptNumber, bool asserted) {
  if (interruptNumber >= exception::kCount) return;
  // Level-sensitive: an assertion latches pending; the latch survives the line's release.
  if (asserted && !level_[interruptNumber]) pend(interruptNumber);
  level_[interruptNumber] = asserted;
}

void SystemControlSpace::pend(unsigned n) {
  if (n == 0 || n >= exception::kCount) return;
  pending_.set(n);
  changed_ = true;
}

bool SystemControlSpace::isEnabled(unsigned n) const {
  if (n >= exception::kFirstInterrupt) return enabled_[n];
  if (n >= exception::kMemManage && n <= exception::kUsageFault)
    return (shcsrEnables_ >> (kShcsrEnableShift + n - exception::kMemManage) & 1u) != 0;
  return true;
}

int SystemControlSpace::priority(unsigned n) const {
  constexpr int kResetPriority = -3, kNmiPriority = -2, kHardFaultPriority = -1;
  if (n == exception::kReset) return kResetPriority;
  if (n == exception::kNmi) return kNmiPriority;
  if (n == exception::kHardFault) return kHardFaultPriority;
  return groupPriority(priority_[n]);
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
  if (masks.basepri != 0) current = std::min(current, groupPriority(masks.basepri & kImplementedPriorityBits));
  if (masks.primask) current = std::min(current, kPrimaskPriority);
  if (masks.faultmask) current = std::min(current, kFaultMaskPriority);
  return current;
}

std::optional<unsigned> SystemControlSpace::mostUrgentPending() const {
  std::optional<unsigned> best;
  for (unsigned n = 1; n < exception::kCount; ++n) {
    if (!pending_[n] || !isEnabled(n)) continue;
    if (!best || priority(n) < priority(*best)) best = n;
  }
  return best;
}

std::optional<unsigned> SystemControlSpace::nextToTake(const PriorityMasks& masks) const {
  const auto best = mostUrgentPending();
  if (!best || priority(*best) >= executionPriority(masks)) return std::nullopt;
  return best;
}

void SystemControlSpace::activate(unsigned n) {
  pending_.reset(n);
  active_.set(n);
  stack_.push_back(n);
  changed_ = true;
}

void SystemControlSpace::deactivate(unsigned n) {
  active_.reset(n);
  if (!stack_.empty() && stack_.back() == n) stack_.pop_back();
  if (level_[n]) pending_.set(n);
  changed_ = true;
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

bool SystemControlSpace::floatingPointEnabled() const { return (cpacr_ & kCpacrCp10) != 0; }
bool SystemControlSpace::lazyStackingEnabled() const { return (fpccr_ & kFpccrLazyEnable) != 0; }
void SystemControlSpace::recordLazyFrame(std::uint32_t floatingPointArea) {
  fpccr_ |= kFpccrLazyActive;
  fpcar_ = floatingPointArea;
}
bool SystemControlSpace::stackAlignedTo8() const { return (ccr_ & kCcrStackAlign) != 0; }

}  // namespace sim
