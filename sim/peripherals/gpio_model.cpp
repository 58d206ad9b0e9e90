#include "sim/gpio_model.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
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
      clock_(clock) {
  reset();
}

// Only the locked pins' commit bits exist; the others are wired to 1.
void GpioModel::reset() {
  r_ = Registers{};
  r_.cr = kPinMask & ~std::uint32_t{lockedPins_};
  recordLevels();
}

std::uint32_t GpioModel::read(std::uint32_t offset) {
  if (offset <= DATA_END) return readData((offset >> DATA_MASK_SHIFT) & kPinMask);
  return readRegister(offset);
}

// The pin registers hold their pins in lane 0, so only PCTL, a plain 32-bit store, keeps the
// lanes a narrow store leaves out; a narrow store to LOCK cannot carry the key and relocks.
void GpioModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables lanes) {
  if (offset == PCTL) value |= r_.pctl & ~laneBits(lanes);
  if (offset <= DATA_END) {
    const std::uint32_t mask = (offset >> DATA_MASK_SHIFT) & kPinMask;
    r_.data = (r_.data & ~mask) | (value & mask);
  } else if (!writeRegister(offset, value)) {
    return;
  }
  recordLevels();
}

bool GpioModel::implements(std::uint32_t offset) const {
  constexpr std::uint32_t kRegisters[] = {DIR, AFSEL, DR2R, DR4R, DR8R, ODR, PUR, PDR, SLR, DEN, LOCK, CR, AMSEL, PCTL};
  if (offset <= DATA_END || (offset >= PERIPH_ID4 && offset <= PCELL_ID3)) return true;
  return std::find(std::begin(kRegisters), std::end(kRegisters), offset) != std::end(kRegisters);
}

std::uint32_t GpioModel::readRegister(std::uint32_t offset) const {
  switch (offset) {
    case DIR: return r_.dir;
    case AFSEL: return r_.afsel;
    case DR2R: return r_.dr2r;
    case DR4R: return r_.dr4r;
    case DR8R: return r_.dr8r;
    case ODR: return r_.odr;
    case PUR: return r_.pur;
    case PDR: return r_.pdr;
    case SLR: return r_.slr;
    case DEN: return r_.den;
    case LOCK: return r_.lock;
    case CR: return r_.cr;
    case AMSEL: return r_.amsel;
    case PCTL: return r_.pctl;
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
    case DIR: r_.dir = value; return true;
    case DR2R: writeExclusive(value, r_.dr2r, {&r_.dr4r, &r_.dr8r}); return true;
    case DR4R: writeExclusive(value, r_.dr4r, {&r_.dr2r, &r_.dr8r}); return true;
    case DR8R: writeExclusive(value, r_.dr8r, {&r_.dr2r, &r_.dr4r}); return true;
    case ODR: r_.odr = value; return true;
    case SLR: r_.slr = value; return true;
    case AMSEL: r_.amsel = value; return true;
    case LOCK: r_.lock = value == LOCK_KEY ? lock::UNLOCKED : lock::LOCKED; return true;
    case CR:
      if (r_.lock == lock::UNLOCKED) r_.cr = (value & lockedPins_) | (kPinMask & ~std::uint32_t{lockedPins_});
      return true;
    case AFSEL: case PUR: case PDR: case DEN: case PCTL: writeCommitProtected(offset, value); return true;
    default: return false;
  }
}

// An uncommitted pin keeps its previous configuration bits.
void GpioModel::writeCommitProtected(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case AFSEL: writeCommitted(r_.afsel, value); break;
    case DEN: writeCommitted(r_.den, value); break;
    case PUR:  // setting a pull-up clears that pin's pull-down, and the other way round
      writeCommitted(r_.pur, value);
      r_.pdr &= ~(value & r_.cr);
      break;
    case PDR:
      writeCommitted(r_.pdr, value);
      r_.pur &= ~(value & r_.cr);
      break;
    case PCTL: {
      const std::uint32_t mask = pctlMaskFor(r_.cr);
      r_.pctl = (r_.pctl & ~mask) | (value & mask);
      break;
    }
    default: break;
  }
}

void GpioModel::writeCommitted(std::uint32_t& reg, std::uint32_t value) const {
  reg = (reg & ~r_.cr) | (value & r_.cr);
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
  return (levels_ >> pin) & 1u;
}

// An open-drain output drives only its low level.
std::uint32_t GpioModel::drivenPins() const {
  return r_.dir & r_.den & ~r_.afsel & ~(r_.odr & r_.data) & kPinMask;
}

std::uint32_t GpioModel::computeLevels() const {
  const std::uint32_t driven = drivenPins();
  std::uint32_t levels = r_.data & driven;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    const std::uint32_t bit = 1u << pin;
    if (driven & bit) continue;
    const bool high = external_[pin].has_value() ? *external_[pin] : (r_.pur & bit) != 0;
    if (high) levels |= bit;
  }
  return levels;
}

// A pin without its digital function reads 0 whatever its level.
std::uint32_t GpioModel::readData(std::uint32_t mask) const {
  return levels_ & r_.den & mask;
}

// A change that an event brings (a contact closing) happened at the event's own cycle; the
// processor sees it at its next access all the same.
void GpioModel::recordLevels() {
  const std::uint32_t now = computeLevels();
  const std::uint32_t changed = now ^ levels_;
  levels_ = now;
  for (unsigned pin = 0; pin < kPins; ++pin) {
    if ((changed & (1u << pin)) && listener_) listener_(pin, {clock_.eventTime(), ((now >> pin) & 1u) != 0});
  }
}

void GpioModel::save(StateWriter& out) const {
  out.put(r_);
  for (const std::optional<bool>& drive : external_) out.put(drive);
  out.put(levels_);
}

void GpioModel::restore(StateReader& in) {
  in.get(r_);
  for (std::optional<bool>& drive : external_) in.get(drive);
  in.get(levels_);
}

}  // namespace sim
