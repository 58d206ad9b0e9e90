// The Arm semihosting calls that test and benchmark images make with `bkpt 0xAB` (operation
// in r0, its parameter or parameter block in r1, the result back in r0): console output to
// the host's stdout and stderr, the clock from virtual time, and the exit with a status.
// Calls outside that set return -1 and are counted, so a run can say what it was missing. A
// parameter block the call cannot read or write is the image's fault: the call is not answered.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bus.h"
#include "sim/virtual_clock.h"

namespace sim {

class Semihosting {
 public:
  // Stream 1 is stdout, 2 is stderr.
  using Output = std::function<void(int stream, std::string_view text)>;

  struct Outcome {
    std::uint32_t result;
    std::optional<int> exitStatus = std::nullopt;  // the image asked to exit
    std::optional<std::string> fault = std::nullopt;  // why the call could not be answered
  };

  // A process's status from an application exit's subcode: its low byte, but never 0 for a
  // subcode that is not (256 and 0x80000000 are failures, not passes).
  static int exitStatusOf(std::uint32_t subcode);

  Semihosting(Bus& bus, const VirtualClock& clock, Output output);

  Outcome call(std::uint32_t operation, std::uint32_t parameter);
  // Operations answered with -1 because they are not provided, with how often each came.
  const std::map<std::uint32_t, std::uint64_t>& unsupported() const { return unsupported_; }

 private:
  // The parameter block's words; nullopt (and fault_ says why) when one cannot be read.
  template <std::size_t N>
  std::optional<std::array<std::uint32_t, N>> block(std::uint32_t address);
  Outcome unreadable(std::uint32_t block, std::uint32_t at);
  Outcome blockFault(std::uint32_t block, std::uint32_t at, const char* access);
  std::string bytes(std::uint32_t address, std::uint32_t length);
  std::string string(std::uint32_t address);
  bool store(std::uint32_t address, std::uint32_t value);

  Outcome answer(std::uint32_t operation, std::uint32_t parameter);
  Outcome open(std::uint32_t block);
  Outcome write(std::uint32_t block);
  Outcome elapsed(std::uint32_t block);
  Outcome heapInfo(std::uint32_t block);
  Outcome exitExtended(std::uint32_t block);
  Outcome fail(int error);
  Outcome writeCharacters(std::uint32_t address, bool toTerminator);

  Bus& bus_;
  const VirtualClock& clock_;
  Output output_;
  int errno_ = 0;
  std::uint32_t operation_ = 0;  // the call being answered
  std::optional<std::string> fault_;
  std::map<std::uint32_t, std::uint64_t> unsupported_;
};

}  // namespace sim
