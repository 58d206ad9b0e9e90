// What reaches the board from outside, each with the cycle it came at: a button's edge, a byte on
// UART0's receive line, the reset button, a debugger's write to memory or a register. A run is a
// function of its image, its options and these; a log of them plays the run again.
//
// On disk: a header (PDVINPUT, the version, the image's hash, the options that change what the
// board does, with the seed), then one record per input, then an end record with the cycle the
// run ended at, the number of inputs and a digest of the records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "sim/board.h"
#include "sim/board_state.h"
#include "sim/virtual_clock.h"

namespace sim {

enum class InputKind : std::uint8_t { Button = 1, UartByte, BoardReset, Memory, Register };

struct Input {
  Cycle at = 0;
  InputKind kind = InputKind::Button;
  Button button = Button::SW1;
  bool pressed = false;
  std::optional<Cycle> bounceMax;   // Button
  std::uint32_t address = 0;        // Memory
  std::vector<std::uint8_t> bytes;  // Memory; UartByte's one byte
  int reg = 0;                      // Register, the engine's number
  std::uint64_t value = 0;          // Register
  bool operator==(const Input&) const = default;
};

// Everything the header says, and the inputs of a log read whole.
struct InputLog {
  std::uint64_t image = 0;
  std::vector<std::uint8_t> options;  // as Simulator::behaviourOptions() gives them
  Cycle end = 0;
  std::vector<Input> inputs;
};

// Appends each input as it comes, flushed, so a run that is killed leaves what it had (a log
// without its end record is refused as cut short).
class InputRecorder {
 public:
  // Throws StateError when the file cannot be written.
  InputRecorder(const std::filesystem::path& path, std::uint64_t image, const std::vector<std::uint8_t>& options);
  ~InputRecorder();
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  void record(const Input& input);
  // The end record; throws StateError with the reason when the log could not be written whole.
  void finish(Cycle end);

 private:
  struct File;
  std::unique_ptr<File> file_;
  std::uint64_t count_ = 0;
  std::uint64_t digest_;
  bool failed_ = false;
  std::filesystem::path path_;

  void write(const std::vector<std::uint8_t>& bytes);
};

// One input as a log's record holds it, for a board state that keeps inputs still to come.
void writeInput(StateWriter& out, const Input& input);
Input readInput(StateReader& in);  // throws StateError when damaged

// Throws StateError: not a log, another version, cut short, damaged.
InputLog readInputLog(const std::filesystem::path& path);

}  // namespace sim
