#include "sim/vcd_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>

#include "sim/board.h"

namespace sim {

namespace {

constexpr std::size_t kTx = 0;
constexpr std::size_t kRx = 1;
constexpr unsigned kBitsPerFrame = 10;  // start, eight data bits, stop: the line as the console sets it

// The slowest frame a UART can send (largest divisor, 16 samples a bit, twelve bits) ends this
// long after its start bit; a byte is announced only then, so changes are held back as long.
constexpr Cycle kLongestFrame = Cycle{16} * 0xFFFF * 12;
constexpr std::size_t kFirstRing = 256;  // a power of two: the ring's index wraps with a mask

std::uint64_t units(Cycle cycle) { return cycle * VcdWriter::kUnitsPerCycle; }

}  // namespace

VcdWriter::VcdWriter(const std::filesystem::path& file, Setup setup)
    : owned_(std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc)),
      out_(*owned_),
      rxFrame_(kConsoleFrame) {
  if (!out_) throw std::runtime_error("cannot write the waveform file " + file.string() + ": " + std::strerror(errno));
  declare(setup);
  writeHeader(setup);
}

VcdWriter::VcdWriter(std::ostream& out, Setup setup) : out_(out), rxFrame_(kConsoleFrame) {
  declare(setup);
  writeHeader(setup);
}

VcdWriter::~VcdWriter() {
  if (!finished_) flushUpTo(~std::uint64_t{0});
  out_.flush();
}

void VcdWriter::declare(const Setup& setup) {
  wires_.push_back({"U0TX", 0, 0, true});  // an idle line is high
  wires_.push_back({"U0RX", 0, 0, true});
  const auto pinWire = [&](std::string_view name, PinRef pin) {
    wires_.push_back({std::string(name), pin.port, pin.pin, setup.pinLevel ? setup.pinLevel(pin.port, pin.pin) : false});
  };
  for (const ButtonDescription& button : ekTm4c123gxl().buttons) pinWire(button.name, button.pin);
  for (const LedDescription& led : ekTm4c123gxl().leds) pinWire(led.name, led.pin);
  for (const std::string& handler : setup.handlers) wires_.push_back({handler, 0, 0, false});
  for (std::size_t i = 0; i < wires_.size(); ++i) codes_.push_back(code(i));
  touched_.assign(wires_.size(), 0);
  touchedWires_.reserve(wires_.size());
  constexpr std::size_t kLongestStamp = 1 + 20 + 1;  // '#', a 64-bit number, the line end
  longestInstant_ = kLongestStamp;
  for (const std::string& code : codes_) longestInstant_ += code.size() + 2;
  level_.assign(wires_.size(), 0);
  ring_.resize(kFirstRing);
}

void VcdWriter::writeHeader(const Setup& setup) {
  out_ << "$version " << setup.tool << " $end\n"
       << "$comment image " << setup.image << " $end\n"
       << "$timescale 100ps $end\n"
       << "$scope module board $end\n";
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    out_ << "$var wire 1 " << codes_[i] << ' ' << wires_[i].name << " $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < wires_.size(); ++i) out_ << (wires_[i].level ? '1' : '0') << codes_[i] << '\n';
  out_ << "$end\n";
}

// Identifiers are short strings of the printable characters '!'..'~'.
std::string VcdWriter::code(std::size_t wire) {
  constexpr std::size_t kFirst = '!', kCount = '~' - '!' + 1;
  std::string text;
  do {
    text.push_back(static_cast<char>(kFirst + wire % kCount));
    wire /= kCount;
  } while (wire != 0);
  return text;
}

void VcdWriter::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart != ekTm4c123gxl().consoleUart || finished_) return;
  if (byte.endCycle > byte.startCycle) rxFrame_ = byte.endCycle - byte.startCycle;
  queueFrame(kTx, byte.value, byte.startCycle, byte.endCycle);
  advance(byte.endCycle);
}

void VcdWriter::onUartReceive(unsigned uart, std::uint8_t byte, Cycle cycle) {
  if (uart != ekTm4c123gxl().consoleUart || finished_) return;
  // The receiver announces a byte when its stop bit is in; the line carried it one frame before.
  const Cycle start = cycle > rxFrame_ ? cycle - rxFrame_ : 0;
  queueFrame(kRx, byte, start, cycle);
  advance(cycle);
}

void VcdWriter::onPinChange(const PinEvent& event) {
  if (finished_) return;
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    if (wires_[i].port == event.port && wires_[i].pin == event.pin) queue(i, units(event.cycle), event.high);
  }
  advance(event.cycle);
}

void VcdWriter::onHandler(const HandlerEvent& event) {
  if (finished_) return;
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    if (wires_[i].port == 0 && i > kRx && wires_[i].name == event.name) queue(i, units(event.cycle), event.entry);
  }
  advance(event.cycle);
}

// A reset abandons whatever handler ran; the pins report their own reset levels.
void VcdWriter::onBoardReset(Cycle cycle) {
  if (finished_) return;
  for (std::size_t i = kRx + 1; i < wires_.size(); ++i) {
    if (wires_[i].port == 0) queue(i, units(cycle), false);
  }
  advance(cycle);
}

void VcdWriter::finish(Cycle end) {
  if (finished_) return;
  flushUpTo(~std::uint64_t{0});
  if (units(end) > written_) {
    written_ = units(end);
    out_ << '#' << written_ << '\n';
  }
  out_.flush();
  finished_ = true;
}

// Changes come in time order but for a frame's bits ahead of the moment and a received frame's
// behind it, so the place of a new one is found from the back, after any of the same time.
void VcdWriter::queue(std::size_t wire, std::uint64_t time, bool level) {
  // Nothing may go before what is written already; the reorder window makes this a guard only.
  time = std::max(time, written_);
  if (count_ == ring_.size()) growRing();
  std::size_t at = count_++;
  for (; at > 0 && pendingAt(at - 1).time > time; --at) pendingAt(at) = pendingAt(at - 1);
  pendingAt(at) = {time, static_cast<std::uint32_t>(wire), level};
}

void VcdWriter::growRing() {
  std::vector<Change> larger(ring_.size() * 2);
  for (std::size_t i = 0; i < count_; ++i) larger[i] = pendingAt(i);
  ring_.swap(larger);
  head_ = 0;
}

void VcdWriter::queueFrame(std::size_t wire, std::uint8_t value, Cycle start, Cycle end) {
  const std::uint64_t begin = units(start);
  const std::uint64_t length = units(end) - begin;
  for (unsigned bit = 0; bit < kBitsPerFrame; ++bit) {
    const bool level = bit == 0 ? false : bit == kBitsPerFrame - 1 ? true : ((value >> (bit - 1)) & 1U) != 0;
    queue(wire, begin + length * bit / kBitsPerFrame, level);
  }
}

void VcdWriter::advance(Cycle cycle) {
  latest_ = std::max(latest_, cycle);
  if (latest_ > kLongestFrame) flushUpTo(units(latest_ - kLongestFrame));
}

// Writes the changes at or before `limit`, one stamp per instant, only wires that change; the
// text goes to the stream once per call.
void VcdWriter::flushUpTo(std::uint64_t limit) {
  used_ = 0;
  while (count_ > 0 && pendingAt(0).time <= limit) {
    const std::uint64_t time = pendingAt(0).time;
    if (count_ == 1 || pendingAt(1).time != time) {  // one change at this instant, as most are
      const Change change = pendingAt(0);
      --count_;
      head_ = (head_ + 1) & (ring_.size() - 1);
      writeChange(time, change.wire, change.level);
      continue;
    }
    for (; count_ > 0 && pendingAt(0).time == time; --count_, head_ = (head_ + 1) & (ring_.size() - 1)) {
      const Change& change = pendingAt(0);
      if (touched_[change.wire] == 0) {
        touched_[change.wire] = 1;
        touchedWires_.push_back(change.wire);
      }
      level_[change.wire] = change.level;
    }
    writeInstant(time);
  }
  if (used_ > 0) out_.write(text_.data(), static_cast<std::streamsize>(used_));
}

// A stamp has a dozen digits or more: the last eight come from 32-bit arithmetic, two at a
// time, and what is above them is converted again only when it changes.
char* VcdWriter::writeStamp(char* out, std::uint64_t time) {
  constexpr std::size_t kLongestNumber = 20;  // a 64-bit number in decimal
  constexpr std::uint32_t kLowDigits = 8, kLowLimit = 100'000'000;
  static constexpr auto kPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
      pairs[2 * n] = static_cast<char>('0' + n / 10);
      pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
  }();
  *out++ = '#';
  if (time < kLowLimit) {
    out = std::to_chars(out, out + kLongestNumber, static_cast<std::uint32_t>(time)).ptr;
  } else {
    const std::uint64_t high = time / kLowLimit;
    auto low = static_cast<std::uint32_t>(time % kLowLimit);
    if (high != stampHigh_) {
      stampHigh_ = high;
      char* const first = stampHighText_.data();
      stampHighLength_ = static_cast<std::size_t>(std::to_chars(first, first + kLongestNumber, high).ptr - first);
    }
    out = std::copy_n(stampHighText_.data(), stampHighLength_, out);
    for (std::uint32_t at = kLowDigits; at > 0; at -= 2, low /= 100) std::memcpy(out + at - 2, &kPairs[2 * (low % 100)], 2);
    out += kLowDigits;
  }
  *out++ = '\n';
  return out;
}

// Wires in the order they are declared, as a viewer lists them; most instants touch one.
// The text goes into text_, grown beforehand to hold the longest an instant can write.
void VcdWriter::writeInstant(std::uint64_t time) {
  if (touchedWires_.size() > 1) std::sort(touchedWires_.begin(), touchedWires_.end());
  if (text_.size() < used_ + longestInstant_) text_.resize(2 * (used_ + longestInstant_));
  char* out = text_.data() + used_;
  bool stamped = false;
  for (const std::uint32_t i : touchedWires_) {
    touched_[i] = 0;
    if ((level_[i] != 0) == wires_[i].level) continue;
    if (!stamped && time > written_) {
      out = writeStamp(out, time);
      written_ = time;
    }
    stamped = true;
    wires_[i].level = level_[i] != 0;
    out = writeLevel(out, i);
  }
  used_ = static_cast<std::size_t>(out - text_.data());
  touchedWires_.clear();
}

// An instant of one change, as writeInstant would write it.
void VcdWriter::writeChange(std::uint64_t time, std::uint32_t wire, bool level) {
  if (level == wires_[wire].level) return;
  if (text_.size() < used_ + longestInstant_) text_.resize(2 * (used_ + longestInstant_));
  char* out = text_.data() + used_;
  if (time > written_) {
    out = writeStamp(out, time);
    written_ = time;
  }
  wires_[wire].level = level;
  used_ = static_cast<std::size_t>(writeLevel(out, wire) - text_.data());
}

char* VcdWriter::writeLevel(char* out, std::uint32_t wire) const {
  *out++ = wires_[wire].level ? '1' : '0';
  const std::string& code = codes_[wire];
  if (code.size() == 1) {  // the first 94 wires: every board's
    *out++ = code[0];
  } else {
    out = std::copy(code.begin(), code.end(), out);
  }
  *out++ = '\n';
  return out;
}

}  // namespace sim
