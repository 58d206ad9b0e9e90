#include "debug_blocks.h"

#include <bit>

namespace sim {
namespace {

using namespace tm4c123;

constexpr std::uint32_t kWordBytes = 4;

// A ROM table entry: the component's offset from the table, signed, in its top 20 bits.
constexpr std::uint32_t romEntry(std::uint32_t component, bool present) {
  return ((component - romtable::kBase) & ~std::uint32_t{0xFFF}) | romtable::ENTRY_FORMAT_32BIT |
         (present ? romtable::ENTRY_PRESENT : 0);
}
constexpr std::uint32_t kRomEntries[] = {
    romEntry(scs::kBase, true), romEntry(dwt::kBase, true),  romEntry(fpb::kBase, true),
    romEntry(itm::kBase, true), romEntry(tpiu::kBase, true), romEntry(romtable::ETM_BASE, false),
    0,  // the end of the table
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Core debug

bool CoreDebugModel::implements(std::uint32_t offset) const { return offset == scs::DHCSR || offset == scs::DEMCR; }

std::uint32_t CoreDebugModel::read(std::uint32_t offset) const {
  if (offset == scs::DEMCR) return demcr_;
  if (offset != scs::DHCSR) return 0;
  std::uint32_t value = 0;
  if (attached_) value |= scs::dhcsr::C_DEBUGEN;
  if (halted_) value |= scs::dhcsr::C_HALT | scs::dhcsr::S_HALT | scs::dhcsr::S_REGRDY;
  if (maskInterrupts_) value |= scs::dhcsr::C_MASKINTS;
  if (lockedUp_) value |= scs::dhcsr::S_LOCKUP;
  if (sleeping_ && !halted_) value |= scs::dhcsr::S_SLEEP;
  return value;
}

void CoreDebugModel::write(std::uint32_t offset, std::uint32_t value) {
  if (offset != scs::DEMCR) return;
  const bool wasTracing = traceEnabled();
  demcr_ = value & scs::demcr::WRITABLE;
  if (traceEnabled() != wasTracing && traceListener_) traceListener_();
}

// ---------------------------------------------------------------------------------------------
// Identification

std::optional<std::uint32_t> ComponentIdentity::read(std::uint32_t offset) const {
  if (offset >= coresight::CID0 && offset < coresight::ID_END) return component[(offset - coresight::CID0) / kWordBytes];
  if (offset >= coresight::PID0 && offset < coresight::CID0) return peripheral[(offset - coresight::PID0) / kWordBytes];
  // PID4..PID7 come first in the window but are the high half of the peripheral ID.
  if (offset >= coresight::PID4 && offset < coresight::PID0)
    return peripheral[4 + (offset - coresight::PID4) / kWordBytes];
  return std::nullopt;
}

std::uint32_t DebugComponent::read(std::uint32_t offset) {
  if (const auto id = identity_.read(offset)) return *id;
  return readRegister(offset);
}

// Every register here is a whole word: a narrow store's lanes are merged into it.
void DebugComponent::write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) {
  if (!implementsRegister(offset)) return;
  const std::uint32_t kept = readRegister(offset) & ~laneBits(lanes);
  writeRegister(offset, kept | (value & laneBits(lanes)));
}

bool DebugComponent::implements(std::uint32_t offset) const {
  return offset >= coresight::PID4 || implementsRegister(offset);
}

// ---------------------------------------------------------------------------------------------
// The components

ItmModel::ItmModel(const CoreDebugModel& coreDebug, VirtualClock& clock)
    : DebugComponent("ITM", itm::kBase, {coresight::PID_ITM, coresight::CID_DEBUG}),
      coreDebug_(coreDebug),
      clock_(clock) {}

bool ItmModel::implementsRegister(std::uint32_t offset) const {
  return offset < itm::STIMULUS_PORTS * kWordBytes || offset == itm::TER || offset == itm::TPR ||
         offset == itm::TCR || offset == itm::LAR || offset == itm::LSR;
}

std::uint32_t ItmModel::readRegister(std::uint32_t offset) const {
  if (offset < itm::STIMULUS_PORTS * kWordBytes) return 1;  // FIFOREADY
  switch (offset) {
    case itm::TER: return ter_;
    case itm::TPR: return tpr_;
    case itm::TCR: return tcr_;
    case itm::LSR: return itm::LSR_PRESENT | (locked_ ? itm::LSR_LOCKED : 0);
    default: return 0;
  }
}

// A stimulus write is one packet of the store's size, not a register to merge lanes into.
void ItmModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) {
  if (offset >= itm::STIMULUS_PORTS * kWordBytes) {
    DebugComponent::write(offset, value, lanes);
    return;
  }
  const unsigned port = offset / kWordBytes;
  const bool enabled = coreDebug_.traceEnabled() && (tcr_ & itm::TCR_ITMENA) != 0 && (ter_ >> port & 1u) != 0;
  if (!enabled || !listener_ || lanes == 0) return;
  const unsigned first = static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(lanes)));
  const unsigned bytes = static_cast<unsigned>(std::popcount(static_cast<unsigned>(lanes)));
  listener_(port, value >> (first * 8), bytes, clock_.now());
}

void ItmModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  if (offset == itm::LAR) {
    locked_ = value != itm::LAR_KEY;
    return;
  }
  if (locked_ && fromProcessor_ && fromProcessor_()) return;
  switch (offset) {
    case itm::TER: ter_ = value; break;
    case itm::TPR: tpr_ = value & itm::TPR_WRITABLE; break;
    case itm::TCR: tcr_ = value & itm::TCR_WRITABLE; break;
    default: break;
  }
}

DwtModel::DwtModel(CoreDebugModel& coreDebug)
    : DebugComponent("DWT", dwt::kBase, {coresight::PID_DWT, coresight::CID_DEBUG}), coreDebug_(coreDebug) {
  coreDebug_.onTraceEnableChange([this] { restartAll(scs::kBase + scs::DEMCR - dwt::kBase); });
}

void DwtModel::connect(CoreCounters counters) {
  counters_ = std::move(counters);
  reset();
}

void DwtModel::reset() {
  ctrl_ = 0;
  folded_ = 0;
  for (Count& count : counts_) count = {};
  restartAll(dwt::CTRL);
}

bool DwtModel::implementsRegister(std::uint32_t offset) const {
  switch (offset) {
    case dwt::CTRL: case dwt::CYCCNT: case dwt::EXCCNT: case dwt::SLEEPCNT: case dwt::FOLDCNT: return true;
    default: return false;
  }
}

// The counters move without events; CTRL holds.
bool DwtModel::holdsBetweenEvents(std::uint32_t offset) const {
  return offset != dwt::CYCCNT && offset != dwt::EXCCNT && offset != dwt::SLEEPCNT;
}

std::uint64_t DwtModel::source(Counter counter, std::uint32_t offset) const {
  switch (counter) {
    case kCycles: return counters_.accessCycle ? counters_.accessCycle(dwt::kBase + offset) : 0;
    case kExceptions: return counters_.exceptionCycles ? counters_.exceptionCycles() : 0;
    default: return counters_.sleepCycles ? counters_.sleepCycles() : 0;
  }
}

bool DwtModel::runs(Counter counter) const {
  constexpr std::uint32_t kEnables[kCounters] = {dwt::ctrl::CYCCNTENA, dwt::ctrl::EXCEVTENA, dwt::ctrl::SLEEPEVTENA};
  return coreDebug_.traceEnabled() && (ctrl_ & kEnables[counter]) != 0;
}

// Goes on from the count it has reached (or from `value`), running or not as the enables now say.
void DwtModel::restart(Counter counter, std::uint32_t offset, std::optional<std::uint64_t> value) {
  Count& count = counts_[counter];
  const std::uint64_t now = source(counter, offset);
  count.base = value.value_or(count.at(now));
  count.from = now;
  count.running = runs(counter);
}

void DwtModel::restartAll(std::uint32_t offset) {
  for (unsigned c = 0; c < kCounters; ++c) restart(static_cast<Counter>(c), offset, std::nullopt);
}

std::uint32_t DwtModel::readRegister(std::uint32_t offset) const {
  constexpr std::uint64_t kByte = 0xFF;
  switch (offset) {
    case dwt::CTRL: return (dwt::COMPARATORS << dwt::ctrl::NUMCOMP_SHIFT) | ctrl_;
    case dwt::CYCCNT: return static_cast<std::uint32_t>(counts_[kCycles].at(source(kCycles, offset)));
    case dwt::EXCCNT: return static_cast<std::uint32_t>(counts_[kExceptions].at(source(kExceptions, offset)) & kByte);
    case dwt::SLEEPCNT: return static_cast<std::uint32_t>(counts_[kSleep].at(source(kSleep, offset)) & kByte);
    case dwt::FOLDCNT: return folded_;
    default: return 0;
  }
}

void DwtModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case dwt::CTRL:
      ctrl_ = value & dwt::ctrl::WRITABLE;
      restartAll(offset);
      break;
    case dwt::CYCCNT: restart(kCycles, offset, value); break;
    case dwt::EXCCNT: restart(kExceptions, offset, value & 0xFFu); break;
    case dwt::SLEEPCNT: restart(kSleep, offset, value & 0xFFu); break;
    case dwt::FOLDCNT: folded_ = static_cast<std::uint8_t>(value); break;
    default: break;
  }
}

FpbModel::FpbModel() : DebugComponent("FPB", fpb::kBase, {coresight::PID_FPB, coresight::CID_DEBUG}) {}

std::uint32_t FpbModel::readRegister(std::uint32_t offset) const {
  if (offset != fpb::CTRL) return 0;
  constexpr std::uint32_t kLowCodeBits = 0xF;
  return (fpb::CODE_COMPARATORS & kLowCodeBits) << fpb::ctrl::NUM_CODE1_SHIFT |
         (fpb::CODE_COMPARATORS >> 4) << fpb::ctrl::NUM_CODE2_SHIFT |
         fpb::LITERAL_COMPARATORS << fpb::ctrl::NUM_LIT_SHIFT | (enabled_ ? fpb::ctrl::ENABLE : 0);
}

void FpbModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  if (offset == fpb::CTRL && (value & fpb::ctrl::KEY) != 0) enabled_ = (value & fpb::ctrl::ENABLE) != 0;
}

TpiuModel::TpiuModel() : DebugComponent("TPIU", tpiu::kBase, {coresight::PID_TPIU, coresight::CID_TRACE_PORT}) {}

RomTableModel::RomTableModel()
    : DebugComponent("ROM table", romtable::kBase, {coresight::PID_ROM_TABLE, coresight::CID_ROM_TABLE}) {}

bool RomTableModel::implementsRegister(std::uint32_t offset) const {
  return offset < sizeof kRomEntries || offset == romtable::MEMTYPE;
}

std::uint32_t RomTableModel::readRegister(std::uint32_t offset) const {
  if (offset == romtable::MEMTYPE) return romtable::MEMTYPE_SYSMEM;
  return offset < sizeof kRomEntries ? kRomEntries[offset / kWordBytes] : 0;
}

void CoreDebugModel::save(StateWriter& out) const {
  for (const bool flag : {attached_, halted_, maskInterrupts_, lockedUp_}) out.put(flag);
  out.put(demcr_);
}

void CoreDebugModel::restore(StateReader& in) {
  for (bool* flag : {&attached_, &halted_, &maskInterrupts_, &lockedUp_}) in.get(*flag);
  in.get(demcr_);
}

void ItmModel::save(StateWriter& out) const {
  for (const std::uint32_t value : {ter_, tpr_, tcr_}) out.put(value);
  out.put(locked_);
}

void ItmModel::restore(StateReader& in) {
  for (std::uint32_t* value : {&ter_, &tpr_, &tcr_}) in.get(*value);
  in.get(locked_);
}

// The counts' sources (cycles, sleep, exception overhead) are the core's, restored with it.
void DwtModel::save(StateWriter& out) const {
  out.put(ctrl_);
  out.put(folded_);
  for (const Count& count : counts_) {
    out.put(count.base);
    out.put(count.from);
    out.put(count.running);
  }
}

void DwtModel::restore(StateReader& in) {
  in.get(ctrl_);
  in.get(folded_);
  for (Count& count : counts_) {
    in.get(count.base);
    in.get(count.from);
    in.get(count.running);
  }
}
void FpbModel::save(StateWriter& out) const { out.put(enabled_); }
void FpbModel::restore(StateReader& in) { in.get(enabled_); }

}  // namespace sim
