#include "sim/vcd_writer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "sim/board.h"
#include "sim/uart_model.h"

namespace sim {

namespace {

constexpr std::size_t kTx = 0;
constexpr std::size_t kRx = 1;
constexpr unsigned kBitsPerFrame = 10;  // start, eight data bits, stop: the line as the console sets it

// The slowest frame a UART can send (largest divisor, 16 samples a bit, twelve bits) ends this
// long after its start bit; a byte is announced only then, so changes are held back as long.
constexpr Cycle kLongestFrame = Cycle{16} * 0xFFFF * 12;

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
}

void VcdWriter::writeHeader(const Setup& setup) {
  out_ << "$version " << setup.tool << " $end\n"
       << "$comment image " << setup.image << " $end\n"
       << "$timescale 100ps $end\n"
       << "$scope module board $end\n";
  for (std::size_t i = 0; i < wires_.size(); ++i) {
    out_ << "$var wire 1 " << code(i) << ' ' << wires_[i].name << " $end\n";
  }
  out_ << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < wires_.size(); ++i) out_ << (wires_[i].level ? '1' : '0') << code(i) << '\n';
  out_ << "$end\n";
}

// Identifiers are short strings of the printable characters '!'..'~'.
std::string VcdWriter::code(std::size_t wire) const {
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

void VcdWriter::queue(std::size_t wire, std::uint64_t time, bool level) {
  // Nothing may go before what is written already; the reorder window makes this a guard only.
  pending_.emplace(std::max(time, written_), Change{wire, level});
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

// Writes the changes at or before `limit`, one stamp per instant, only wires that change.
void VcdWriter::flushUpTo(std::uint64_t limit) {
  while (!pending_.empty() && pending_.begin()->first <= limit) {
    const std::uint64_t time = pending_.begin()->first;
    std::vector<bool> touched(wires_.size(), false);
    std::vector<bool> level(wires_.size(), false);
    for (auto it = pending_.begin(); it != pending_.end() && it->first == time; it = pending_.erase(it)) {
      touched[it->second.wire] = true;
      level[it->second.wire] = it->second.level;
    }
    bool stamped = false;
    for (std::size_t i = 0; i < wires_.size(); ++i) {
      if (!touched[i] || level[i] == wires_[i].level) continue;
      if (!stamped && time > written_) {
        out_ << '#' << time << '\n';
        written_ = time;
      }
      stamped = true;
      wires_[i].level = level[i];
      out_ << (level[i] ? '1' : '0') << code(i) << '\n';
    }
  }
}

}  // namespace sim
