// A Value Change Dump (IEEE 1364) of the board's wires, written as the run goes, for GTKWave,
// PulseView or sigrok-cli: the UART0 line levels bit by bit, the buttons as the processor reads
// them, the LED pins, and one wire per interrupt handler, high while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_observer.h"

namespace sim::frontend {
class FrontEndKind;
}

namespace sim {

class VcdWriter final : public BoardObserver {
 public:
  // 100 ps keeps every 62.5 ns cycle of the 16 MHz clock an integer number of units.
  static constexpr std::uint64_t kUnitsPerCycle = 625;

  struct Setup {
    std::string image;                       // named in the header
    std::string tool;                        // named in the header
    std::vector<std::string> handlers;       // one wire each; other handlers' events are ignored
    std::function<bool(char port, unsigned pin)> pinLevel;  // levels at #0
  };

  // Throws std::runtime_error when the file cannot be written.
  VcdWriter(const std::filesystem::path& file, Setup setup);
  VcdWriter(std::ostream& out, Setup setup);
  // Writes what is still pending, as finish() does without moving the end time.
  ~VcdWriter() override;
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  void onUartTransmit(unsigned uart, const WireByte& byte) override;
  void onUartReceive(unsigned uart, std::uint8_t byte, Cycle cycle) override;
  void onPinChange(const PinEvent& event) override;
  void onHandler(const HandlerEvent& event) override;
  void onBoardReset(Cycle cycle) override;

  // Writes every pending change and a last time stamp at `end`, so a viewer shows the run's
  // whole length; the file is then complete. Later events are ignored.
  void finish(Cycle end);

  // Changes waiting for the reorder window to pass them (bounded by the window's length).
  std::size_t pending() const { return count_; }

 private:
  struct Wire {
    std::string name;
    char port = 0;  // 0 for wires that are not a GPIO pin
    unsigned pin = 0;
    bool level = false;
  };
  struct Change {
    std::uint64_t time;  // in units
    std::uint32_t wire;
    bool level;
  };

  std::unique_ptr<std::ostream> owned_;
  std::ostream& out_;
  std::vector<Wire> wires_;
  std::vector<std::string> codes_;  // each wire's identifier in the file
  // Pending changes by time, then arrival: a ring that grows only past its largest window, so
  // that a change costs no allocation. Most arrive in order, the rest a frame or so early.
  std::vector<Change> ring_;
  std::size_t head_ = 0, count_ = 0;
  // Scratch of one instant and of one flush's text, kept for reuse.
  std::vector<char> touched_, level_;
  std::vector<std::uint32_t> touchedWires_;
  std::string text_;  // text_[0, used_) is what this flush has written
  std::size_t used_ = 0, longestInstant_ = 0;
  std::uint64_t written_ = 0;                     // time of the last stamp in the file
  // The digits of the stamps above their last eight, which change every 10^8 units.
  std::uint64_t stampHigh_ = ~std::uint64_t{0};
  std::array<char, 20> stampHighText_{};
  std::size_t stampHighLength_ = 0;
  Cycle latest_ = 0;                              // newest cycle any event carried
  Cycle rxFrame_;                                 // frame length assumed for received bytes
  bool finished_ = false;

  void declare(const Setup& setup);
  void writeHeader(const Setup& setup);
  void queue(std::size_t wire, std::uint64_t units, bool level);
  void queueFrame(std::size_t wire, std::uint8_t value, Cycle start, Cycle end);
  void advance(Cycle cycle);
  Change& pendingAt(std::size_t index) { return ring_[(head_ + index) & (ring_.size() - 1)]; }
  void growRing();
  void flushUpTo(std::uint64_t units);
  void writeInstant(std::uint64_t time);
  void writeChange(std::uint64_t time, std::uint32_t wire, bool level);
  char* writeLevel(char* out, std::uint32_t wire) const;
  char* writeStamp(char* out, std::uint64_t time);
  static std::string code(std::size_t wire);
};

// --vcd FILE, for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> vcdFrontEnd();

}  // namespace sim
