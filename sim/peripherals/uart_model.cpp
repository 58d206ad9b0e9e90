#include "sim/uart_model.h"

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <vector>

namespace sim {

using namespace tm4c123::uart;

namespace {

constexpr std::uint32_t kDataMask = 0xFF;
constexpr std::uint32_t kDivisorIntegerMask = 0xFFFF;
constexpr std::uint32_t kDivisorFractionMask = 0x3F;
constexpr std::uint64_t kFractionSteps = 64;  // FBRD counts 64ths of the divisor
constexpr std::uint64_t kOversampling = 16;   // clocks per bit per divisor unit (8 with HSE)
constexpr std::uint64_t kHighSpeedOversampling = 8;
constexpr std::uint32_t kLcrhMask = 0xFF;
constexpr std::uint32_t kCtlMask = 0xCBBF;
constexpr std::uint32_t kIflsMask = 0x3F;
constexpr std::uint32_t kIlprMask = 0xFF;
constexpr std::uint32_t kClockSourceMask = 0xF;
constexpr unsigned kStartBits = 1;
constexpr unsigned kMinDataBits = 5;
// The receiver flags a time-out when its FIFO holds data and the line has been idle this long.
constexpr unsigned kRxTimeoutBits = 32;

// Trigger levels of IFLS's TXIFLSEL/RXIFLSEL codes 0-4 (1/8 to 7/8 of 16 entries).
constexpr std::array<std::size_t, 5> kTriggerLevels = {2, 4, 8, 12, 14};
constexpr std::size_t kDefaultTriggerCode = 2;

// Peripheral and PrimeCell identification, 0xFD0-0xFFC (PeriphID4-7, PeriphID0-3, PCellID0-3).
constexpr std::array<std::uint32_t, 12> kIdentification = {
    0x00, 0x00, 0x00, 0x00, 0x60, 0x00, 0x18, 0x01, 0x0D, 0xF0, 0x05, 0xB1};
constexpr std::uint32_t kWordBytes = 4;

std::size_t triggerLevel(std::uint32_t code) {
  return kTriggerLevels[code < kTriggerLevels.size() ? code : kDefaultTriggerCode];
}

}  // namespace

UartModel::UartModel(std::string name, std::uint32_t base, unsigned gateIndex,
                     unsigned interruptNumber, VirtualClock& clock, InterruptSink& interrupts)
    : UartModel(std::move(name), base, gateIndex, interruptNumber, clock, interrupts,
                [] { return static_cast<std::uint32_t>(kSystemClockHz); }) {}

UartModel::UartModel(std::string name, std::uint32_t base, unsigned gateIndex,
                     unsigned interruptNumber, VirtualClock& clock, InterruptSink& interrupts,
                     std::function<std::uint32_t()> systemClockHz)
    : name_(std::move(name)),
      base_(base),
      gateIndex_(gateIndex),
      clock_(clock),
      line_(interrupts, interruptNumber),
      systemClockHz_(std::move(systemClockHz)) {}

UartModel::~UartModel() { cancelEvents(); }

void UartModel::cancelEvents() {
  if (frameEvent_) clock_.cancel(*frameEvent_);
  if (rxTimeoutEvent_) clock_.cancel(*rxTimeoutEvent_);
  frameEvent_.reset();
  rxTimeoutEvent_.reset();
}

void UartModel::reset() {
  cancelEvents();
  r_ = Registers{};
  txFifo_.clear();
  rxFifo_.clear();
  shifting_.reset();
  updateLine();
}

std::uint32_t UartModel::read(std::uint32_t offset) {
  catchUp();
  const std::uint32_t value = offset == DR ? readData() : readRegister(offset);
  updateLine();
  return value;
}

std::uint32_t UartModel::peek(std::uint32_t offset) {
  catchUp();
  if (offset != DR) return readRegister(offset);
  return rxFifo_.empty() ? 0 : rxFifo_.front();
}

// A byte store to DR is the usual way in; elsewhere a narrow store zeroes the lanes it leaves out.
void UartModel::write(std::uint32_t offset, std::uint32_t value, ByteEnables /*lanes*/) {
  catchUp();
  if (offset == DR) {
    writeData(value);
  } else {
    writeRegister(offset, value);
  }
  startNext(clock_.now());
  updateLine();
}

bool UartModel::implements(std::uint32_t offset) const {
  constexpr std::uint32_t kRegisters[] = {DR, RSR, FR, ILPR, IBRD, FBRD, LCRH, CTL, IFLS, IM, RIS, MIS, ICR, CC};
  if (offset >= PERIPH_ID4 && offset <= PCELL_ID3) return true;
  return std::find(std::begin(kRegisters), std::end(kRegisters), offset) != std::end(kRegisters);
}

std::uint32_t UartModel::readRegister(std::uint32_t offset) const {
  switch (offset) {
    case RSR: return r_.rsr;
    case FR: return flags();
    case ILPR: return r_.ilpr;
    case IBRD: return r_.ibrd;
    case FBRD: return r_.fbrd;
    case LCRH: return r_.lcrh;
    case CTL: return r_.ctl;
    case IFLS: return r_.ifls;
    case IM: return r_.im;
    case RIS: return r_.ris;
    case MIS: return r_.ris & r_.im;
    case CC: return r_.cc;
    default: break;
  }
  if (offset >= PERIPH_ID4 && offset <= PCELL_ID3) return kIdentification[(offset - PERIPH_ID4) / kWordBytes];
  return 0;
}

void UartModel::writeRegister(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case RSR: r_.rsr = 0; break;  // any write clears the error status
    case ILPR: r_.ilpr = value & kIlprMask; break;
    case IBRD: r_.ibrd = value & kDivisorIntegerMask; break;
    case FBRD: r_.fbrd = value & kDivisorFractionMask; break;
    case LCRH:
      r_.lcrh = value & kLcrhMask;
      r_.latchedIbrd = r_.ibrd;
      r_.latchedFbrd = r_.fbrd;
      break;
    case CTL: r_.ctl = value & kCtlMask; break;
    case IFLS: r_.ifls = value & kIflsMask; break;
    case IM: r_.im = value & interrupt::ALL; break;
    case ICR: r_.ris &= ~value; break;
    case CC: r_.cc = value & kClockSourceMask; break;
    default: break;
  }
}

// Reading an empty FIFO gives 0; a byte's error bits 11:8 are always clear here.
std::uint32_t UartModel::readData() {
  if (rxFifo_.empty()) return 0;
  const std::uint32_t byte = rxFifo_.front();
  rxFifo_.pop_front();
  if (!(r_.lcrh & lcrh::FEN) || rxFifo_.size() < rxTriggerLevel()) r_.ris &= ~interrupt::RX;
  if (rxFifo_.empty()) r_.ris &= ~interrupt::RT;
  return byte;
}

void UartModel::writeData(std::uint32_t value) {
  if (txFifo_.size() >= depth()) {
    ++transmitDrops_;
    return;
  }
  txFifo_.push_back(static_cast<std::uint8_t>(value & kDataMask));
  const bool fifoMode = (r_.lcrh & lcrh::FEN) != 0;
  if (!(r_.ctl & ctl::EOT) && (!fifoMode || txFifo_.size() > txTriggerLevel())) r_.ris &= ~interrupt::TX;
}

void UartModel::receive(std::uint8_t byte) {
  catchUp();
  if (receiveListener_) receiveListener_(byte, clock_.now());
  if ((r_.ctl & (ctl::UARTEN | ctl::RXE)) != (ctl::UARTEN | ctl::RXE)) return;
  if (rxFifo_.size() >= depth()) {
    ++overruns_;
    r_.rsr |= rsr::OE;
    r_.ris |= interrupt::OE;
  } else {
    rxFifo_.push_back(byte);
    if (!(r_.lcrh & lcrh::FEN) || rxFifo_.size() >= rxTriggerLevel()) r_.ris |= interrupt::RX;
  }
  scheduleRxTimeout();
  updateLine();
}

std::size_t UartModel::depth() const { return (r_.lcrh & lcrh::FEN) ? kFifoDepth : 1; }

// BUSY covers a byte waiting in the FIFO as well as the one being shifted out.
std::uint32_t UartModel::flags() const {
  std::uint32_t fr = 0;
  if (txFifo_.empty()) fr |= fr::TXFE;
  if (txFifo_.size() >= depth()) fr |= fr::TXFF;
  if (rxFifo_.empty()) fr |= fr::RXFE;
  if (rxFifo_.size() >= depth()) fr |= fr::RXFF;
  if (shifting_ || !txFifo_.empty()) fr |= fr::BUSY;
  return fr;
}

bool UartModel::transmitterOn() const {
  return (r_.ctl & (ctl::UARTEN | ctl::TXE)) == (ctl::UARTEN | ctl::TXE);
}

// PIOSC and the system clock are separate sources, even though both run at 16 MHz here.
std::uint32_t UartModel::uartClockHz() const {
  return r_.cc == cc::CS_PIOSC ? kPioscHz : systemClockHz_();
}

unsigned UartModel::dataBits() const { return kMinDataBits + ((r_.lcrh & lcrh::WLEN_MASK) >> lcrh::WLEN_SHIFT); }
unsigned UartModel::stopBits() const { return (r_.lcrh & lcrh::STP2) ? 2 : 1; }

unsigned UartModel::bitsPerFrame() const {
  const unsigned parityBits = (r_.lcrh & lcrh::PEN) ? 1 : 0;
  return kStartBits + dataBits() + parityBits + stopBits();
}

std::uint64_t UartModel::oversampling() const { return (r_.ctl & ctl::HSE) ? kHighSpeedOversampling : kOversampling; }

char UartModel::parity() const {
  if (!(r_.lcrh & lcrh::PEN)) return 'N';
  const bool even = (r_.lcrh & lcrh::EPS) != 0;
  if (r_.lcrh & lcrh::SPS) return even ? 'S' : 'M';
  return even ? 'E' : 'O';
}

std::optional<UartLine> UartModel::line() const {
  if (frameCycles() == 0) return std::nullopt;
  const double divisor = r_.latchedIbrd + static_cast<double>(r_.latchedFbrd) / kFractionSteps;
  const double baud = uartClockHz() / (static_cast<double>(oversampling()) * divisor);
  return UartLine{baud, dataBits(), parity(), stopBits()};
}

// Frame = bits × oversampling × (IBRD + FBRD/64) UART clocks, in 16 MHz cycles, rounded.
Cycle UartModel::frameCycles() const {
  const std::uint64_t divisor64 = std::uint64_t{r_.latchedIbrd} * kFractionSteps + r_.latchedFbrd;
  const std::uint64_t uartHz = uartClockHz();
  if (r_.latchedIbrd == 0 || uartHz == 0) return 0;
  const std::uint64_t numerator = bitsPerFrame() * oversampling() * divisor64 * kSystemClockHz;
  const std::uint64_t denominator = kFractionSteps * uartHz;
  return (numerator + denominator / 2) / denominator;
}

std::size_t UartModel::txTriggerLevel() const { return triggerLevel(r_.ifls & ifls::TXIFLSEL_MASK); }
std::size_t UartModel::rxTriggerLevel() const {
  return triggerLevel((r_.ifls & ifls::RXIFLSEL_MASK) >> ifls::RXIFLSEL_SHIFT);
}

// Completes every frame whose stop bit has passed, even if its event has not run yet; the next
// byte starts the cycle the previous one ended.
void UartModel::catchUp() {
  bool completed = false, restarted = false;
  while (shifting_ && shifting_->end <= clock_.now()) {
    completed = true;
    const WireByte byte{shifting_->value, shifting_->start, shifting_->end};
    shifting_.reset();
    if (listener_) listener_(byte);
    startNext(byte.endCycle);
    restarted = shifting_.has_value();  // then its end is scheduled, the last thing scheduled
    if (!shifting_ && txFifo_.empty() && (r_.ctl & ctl::EOT)) r_.ris |= interrupt::TX;
  }
  if (!completed) return;
  if (!restarted) scheduleFrameEnd();  // the finished frame's end may not have fired yet
  updateLine();
}

void UartModel::startNext(Cycle at) {
  if (shifting_ || txFifo_.empty() || !transmitterOn()) return;
  const Cycle frame = frameCycles();
  if (frame == 0) return;
  const std::size_t before = txFifo_.size();
  shifting_ = Shifting{txFifo_.front(), at, at + frame};
  txFifo_.pop_front();
  if (!(r_.ctl & ctl::EOT)) {
    const bool fifoMode = (r_.lcrh & lcrh::FEN) != 0;
    const std::size_t trigger = txTriggerLevel();
    if (!fifoMode || (before > trigger && txFifo_.size() <= trigger)) r_.ris |= interrupt::TX;
  }
  scheduleFrameEnd();
}

void UartModel::scheduleFrameEnd() {
  if (frameEvent_) clock_.cancel(*frameEvent_);
  frameEvent_.reset();
  if (!shifting_) return;
  frameEvent_ = clock_.schedule(shifting_->end, frameEndAction());
}

VirtualClock::Action UartModel::frameEndAction() {
  return [this] {
    frameEvent_.reset();
    catchUp();
  };
}

VirtualClock::Action UartModel::rxTimeoutAction() {
  return [this] {
    rxTimeoutEvent_.reset();
    if (!rxFifo_.empty()) r_.ris |= interrupt::RT;
    updateLine();
  };
}

void UartModel::scheduleRxTimeout() {
  if (rxTimeoutEvent_) clock_.cancel(*rxTimeoutEvent_);
  rxTimeoutEvent_.reset();
  const Cycle frame = frameCycles();
  if (frame == 0 || rxFifo_.empty()) return;
  const Cycle idle = frame * kRxTimeoutBits / bitsPerFrame();
  rxTimeoutEvent_ = clock_.schedule(clock_.now() + idle, rxTimeoutAction());
}

namespace {

void putFifo(StateWriter& out, const std::deque<std::uint8_t>& fifo) {
  const std::vector<std::uint8_t> bytes(fifo.begin(), fifo.end());
  out.putBytes(bytes);
}

std::deque<std::uint8_t> getFifo(StateReader& in) {
  const auto bytes = in.getBytes();
  if (bytes.size() > UartModel::kFifoDepth) throw StateError("a UART FIFO deeper than the chip's");
  return {bytes.begin(), bytes.end()};
}

}  // namespace

void UartModel::save(StateWriter& out) const {
  out.put(r_);
  putFifo(out, txFifo_);
  putFifo(out, rxFifo_);
  out.put(overruns_);
  out.put(transmitDrops_);
  out.put(shifting_.has_value());
  if (shifting_) {
    out.put(shifting_->value);
    out.put(shifting_->start);
    out.put(shifting_->end);
  }
  out.put(line_.asserted());
  clock_.saveEvent(out, frameEvent_);
  clock_.saveEvent(out, rxTimeoutEvent_);
}

void UartModel::restore(StateReader& in) {
  in.get(r_);
  txFifo_ = getFifo(in);
  rxFifo_ = getFifo(in);
  in.get(overruns_);
  in.get(transmitDrops_);
  shifting_.reset();
  if (in.get<bool>()) shifting_ = Shifting{in.get<std::uint8_t>(), in.get<Cycle>(), in.get<Cycle>()};
  line_.restore(in.get<bool>());
  frameEvent_ = clock_.restoreEvent(in, frameEndAction());
  rxTimeoutEvent_ = clock_.restoreEvent(in, rxTimeoutAction());
}

void UartModel::updateLine() { line_.set((r_.ris & r_.im) != 0); }

}  // namespace sim
