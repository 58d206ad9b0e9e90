#include "debug_blocks.h"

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
  if (offset == scs::DEMCR) demcr_ = value & scs::demcr::WRITABLE;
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

ItmModel::ItmModel() : DebugComponent("ITM", itm::kBase, {coresight::PID_ITM, coresight::CID_DEBUG}) {}

bool ItmModel::implementsRegister(std::uint32_t offset) const {
  return offset == itm::TER || offset == itm::TPR || offset == itm::TCR;
}

std::uint32_t ItmModel::readRegister(std::uint32_t offset) const {
  switch (offset) {
    case itm::TER: return ter_;
    case itm::TPR: return tpr_;
    case itm::TCR: return tcr_;
    default: return 0;
  }
}

void ItmModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case itm::TER: ter_ = value; break;
    case itm::TPR: tpr_ = value & itm::TPR_WRITABLE; break;
    case itm::TCR: tcr_ = value & itm::TCR_WRITABLE; break;
    default: break;
  }
}

DwtModel::DwtModel() : DebugComponent("DWT", dwt::kBase, {coresight::PID_DWT, coresight::CID_DEBUG}) {}

std::uint32_t DwtModel::readRegister(std::uint32_t offset) const {
  return offset == dwt::CTRL ? (dwt::COMPARATORS << dwt::ctrl::NUMCOMP_SHIFT) | ctrl_ : 0;
}

void DwtModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  if (offset == dwt::CTRL) ctrl_ = value & dwt::ctrl::WRITABLE;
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
}

void ItmModel::restore(StateReader& in) {
  for (std::uint32_t* value : {&ter_, &tpr_, &tcr_}) in.get(*value);
}

void DwtModel::save(StateWriter& out) const { out.put(ctrl_); }
void DwtModel::restore(StateReader& in) { in.get(ctrl_); }
void FpbModel::save(StateWriter& out) const { out.put(enabled_); }
void FpbModel::restore(StateReader& in) { in.get(enabled_); }

}  // namespace sim
