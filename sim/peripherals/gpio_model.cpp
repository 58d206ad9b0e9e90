#include "sim/gpio_model.h"

#include <initializer_list>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

using namespace tm4c123::gpio;

constexpr std::uint32_t kPinMask = 0xFF;

// Peripheral and PrimeCell identification, 0xFD0-0xFFC (PeriphID4-7, PeriphID0-3, PCellID0-3).
constexpr std::array<std::uint32_t, 12> kIdentification = {
    0x00, 0x00, 0x00, 0x00, 0x61, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
constexpr std::uint32_t kWordBytes = 4;

std::uint32_t pctlMaskFor(std::uint32_t pins) {
  std::uint32_t mask = 0;
  for (unsigned pin = 0; pin < GpioModel::kPins; ++pin) {
    if (pins & (1u << pin)) mask |= pctl::PMC_MASK << (pin * pctl::PMC_BITS);
  }
  return mask;
}

void checkPin(unsigned pin) {
  if (pin >= GpioModel::kPins) throw std::out_of_range("GPIO pin number out of range: " + std::to_string(pin));
}

}  // namespace

GpioModel::GpioModel(std::string name, std::uint32_t base, unsigned gateIndex,
                     std::uint8_t lockedPins, const VirtualClock& clock)
    : name_(std::move(name)),
      base_(base),
      gateIndex_(gateIndex),
      lockedPins_(lockedPins),
      clock_(clock),
      // Only the locked pins' commit bits exist; the others are wired to 1.
      cr_(kPinMask & ~std::uint32_t{lockedPins}) {}

std::uint32_t GpioModel::read(std::uint32_t offset) {
  if (offset <= DATA_END) return readData((offset >> DATA_MASK_SHIFT) & kPinMask);
  return readRegister(offset);
}

// The pin registers hold their pins in lane 0, so only PCTL, a plain 32-bit store, keeps the
// lanes a narrow store leaves out; a narrow store to LOCK cannot carry the key and relocks.
void GpioModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) {
  if (offset == PCTL) value |= pctl_ & ~laneBits(lanes);
  if (offset <= DATA_END) {
    const std::uint32_t mask = (offset >> DATA_MASK_SHIFT) & kPinMask;
    data_ = (data_ & ~mask) | (value & mask);
  } else if (!writeRegister(offset, value)) {
    return;
  }
  recordLevels();
}

std::uint32_t GpioModel::readRegister(std::uint32_t offset) const {
  switch (offset) {
    case DIR: return dir_;
    case AFSEL: return afsel_;
    case DR2R: return dr2r_;
    case DR4R: return dr4r_;
    case DR8R: return dr8r_;
    case ODR: return odr_;
    case PUR: return pur_;
    case PDR: return pdr_;
    case SLR: return slr_;
    case DEN: return den_;
    case LOCK: return lock_;
    case CR: return cr_;
    case AMSEL: return amsel_;
    case PCTL: return pctl_;
    default: break;
  }
  if (offset >= PERIPH_ID4 && offset <= PCELL_ID3) return kIdentification[(offset - PERIPH_ID4) / kWordBytes];
  return 0;
}

// Returns false for offsets that hold nothing.
bool GpioModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  const bool wholeWord = offset == PCTL || offset == LOCK;
  if (!wholeWord) value &= kPinMask;
  switch (offset) {
    case DIR: dir_ = value; return true;
    case DR2R: writeExclusive(value, dr2r_, {&dr4r_, &dr8r_}); return true;
    case DR4R: writeExclusive(value, dr4r_, {&dr2r_, &dr8r_}); return true;
    case DR8R: writeExclusive(value, dr8r_, {&dr2r_, &dr4r_}); return true;
    case ODR: odr_ = value; return true;
    case SLR: slr_ = value; return true;
    case AMSEL: amsel_ = value; return true;
    case LOCK: lock_ = value == LOCK_KEY ? lock::UNLOCKED : lock::LOCKED; return true;
    case CR:
      if (lock_ == lock::UNLOCKED) cr_ = (value & lockedPins_) | (kPinMask & ~std::uint32_t{lockedPins_});
      return true;
    case AFSEL: case PUR: case PDR: case DEN: case PCTL: writeCommitProtected(offset, value); return true;
    default: return false;
  }
}

// An uncommitted pin keeps its previous configuration bits.
void GpioModel::writeCommitProtected(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case AFSEL: writeCommitted(afsel_, value); break;
    case DEN: writeCommitted(den_, value); break;
    case PUR:  // setting a pull-up clears that pin's pull-down, and the other way round
      writeCommitted(pur_, value);
      pdr_ &= ~(value & cr_);
      break;
    case PDR:
      writeCommitted(pdr_, value);
      pur_ &= ~(value & cr_);
      break;
    case PCTL: {
      const std::uint32_t mask = pctlMaskFor(cr_);
      pctl_ = (pctl_ & ~mask) | (value & mask);
      break;
    }
    default: break;
  }
}

void GpioModel::writeCommitted(std::uint32_t& reg, std::uint32_t value) const {
  reg = (reg & ~cr_) | (value & cr_);
}

// Drive strength selections exclude each other: choosing one clears the pin in the others.
void GpioModel::writeExclusive(std::uint32_t value, std::uint32_t& chosen,
                               std::initializer_list<std::uint32_t*> others) {
  chosen = value;
  for (std::uint32_t* other : others) *other &= ~value;
}

void GpioModel::setExternalDrive(unsigned pin, std::optional<bool> level) {
  checkPin(pin);
  external_[pin] = level;
  recordLevels();
}

bool GpioModel::level(unsigned pin) const {
  checkPin(pin);
  return (computeLevels() >> pin) & 1u;
}

const std::vector<LevelChange>& GpioModel::history(unsigned pin) const {
  checkPin(pin);
  return history_[pin];
}

// An open-drain output drives only its low level.
std::uint32_t GpioModel::drivenPins() const {
  return dir_ & den_ & ~afsel_ & ~(odr_ & data_) & kPinMask;
}

std::uint32_t GpioModel::computeLevels() const {
  const std::uint32_t driven = drivenPins();
  std::uint32_t levels = data_ & driven;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    const std::uint32_t bit = 1u << pin;
    if (driven & bit) continue;
    const bool high = external_[pin].has_value() ? *external_[pin] : (pur_ & bit) != 0;
    if (high) levels |= bit;
  }
  return levels;
}

// A pin without its digital function reads 0 whatever its level.
std::uint32_t GpioModel::readData(std::uint32_t mask) const {
  return computeLevels() & den_ & mask;
}

void GpioModel::recordLevels() {
  const std::uint32_t now = computeLevels();
  const std::uint32_t changed = now ^ levels_;
  levels_ = now;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    if (changed & (1u << pin)) history_[pin].push_back({clock_.now(), ((now >> pin) & 1u) != 0});
  }
}

}  // namespace sim
