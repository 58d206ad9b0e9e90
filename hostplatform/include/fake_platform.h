// Recording fakes behind the host build's ROM table and register seam. Each operation and each
// direct register access appends to one call log, so a test can check the exact order and
// arguments of a start-up sequence, and scripted inputs (pin levels, received bytes) feed the
// modules as the board would.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "device.h"

namespace fake {

struct Call {
  std::string name;
  std::vector<std::uint32_t> args;
  bool operator==(const Call&) const = default;
};

std::string describe(const Call& call);
std::string describe(const std::vector<Call>& calls);
// The log with each run of UART bytes folded into one "UART bytes" entry whose argument is the
// run's length, so the order of the calls around the console output reads plainly.
std::vector<Call> withOutputCollapsed(const std::vector<Call>& calls);

// Thrown by a fake when its script runs dry, so a test can leave a loop that never ends.
struct ScriptExhausted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Platform {
 public:
  // Resets every fake and makes this the platform the seam talks to.
  Platform();
  ~Platform();
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  static Platform& current();

  // --- what the tests observe ---
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsNamed(const std::string& name) const;
  void clearCalls() { calls_.clear(); }
  const std::string& transmitted(std::uint32_t uartBase) const;  // bytes handed to UARTCharPut
  std::string transmittedOnAnyPort() const;
  std::uint32_t registerValue(std::uint32_t address) const;
  // Level of port F pin `pin` as driven through the masked data register (outputs only).
  std::uint8_t portFOutputs() const { return portFOutputs_; }

  // --- what the tests script ---
  void setPeripheralPresent(std::uint32_t periph, bool present);
  // Raw levels ROM_GPIOPinRead returns for port F, one entry per read; the last entry repeats
  // unless `throwWhenDone` is set, in which case a read past the end throws ScriptExhausted.
  void scriptPortF(std::vector<std::uint8_t> levels, bool throwWhenDone = false);
  void setPortFLevels(std::uint8_t levels) { scriptPortF({levels}); }
  // Bytes ROM_UARTCharGet returns, each as a full word (error flags may sit above bit 7).
  void scriptReceive(std::vector<std::int32_t> words);
  void setSysClockHz(std::uint32_t hz) { sysClockHz_ = hz; }
  // Called after each recorded call; lets a test stop or steer a loop from the outside.
  void onCall(std::function<void(const Call&)> hook) { hook_ = std::move(hook); }

  // --- used by the fake ROM functions and the seam ---
  void record(std::string name, std::vector<std::uint32_t> args);
  bool peripheralPresent(std::uint32_t periph) const;
  std::int32_t readPortF(std::uint8_t pins);
  std::int32_t receive();
  void transmit(std::uint32_t base, unsigned char byte);
  std::uint32_t sysClockHz() const { return sysClockHz_; }
  std::uint32_t read32(std::uint32_t address);
  void write32(std::uint32_t address, std::uint32_t value);

 private:
  std::vector<Call> calls_;
  std::map<std::uint32_t, std::string> transmitted_;
  std::map<std::uint32_t, bool> present_;
  std::map<std::uint32_t, std::uint32_t> registers_;
  std::vector<std::uint8_t> portFScript_{0x11};
  std::size_t portFNext_ = 0;
  bool portFThrowWhenDone_ = false;
  std::deque<std::int32_t> receive_;
  std::uint32_t sysClockHz_ = SYSTEM_CLOCK_HZ;  // as the image sets the clock up
  std::uint8_t portFOutputs_ = 0;
  std::function<void(const Call&)> hook_;
};

}  // namespace fake
