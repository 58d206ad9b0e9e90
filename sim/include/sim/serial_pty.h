// UART0 on a pseudo-terminal, so a serial terminal program (picocom, screen, socat) attaches
// to the simulated board as to the real one's USB serial port. The pty is raw: no echo and no
// line discipline, bytes pass unchanged both ways.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "sim/board_observer.h"

namespace sim {

class SerialPty final : public BoardObserver {
 public:
  // Opens the pair; throws std::runtime_error when the system has no pty to give.
  SerialPty();
  // Closes the master side: the slave's device node goes away with it.
  ~SerialPty() override;
  SerialPty(const SerialPty&) = delete;
  SerialPty& operator=(const SerialPty&) = delete;

  // The slave side a client opens, e.g. /dev/pts/3.
  const std::string& path() const { return path_; }

  // Each byte goes out as its stop bit completes, so a run paced to the wall clock sends at
  // the line's own pace. Bytes nobody reads wait in the kernel's buffer; when that is full
  // they are dropped and counted.
  void onUartTransmit(unsigned uart, const WireByte& byte) override;
  std::uint64_t droppedBytes() const { return dropped_; }

  // Takes what the client typed and hands it to `deliver` one byte per frame of the line,
  // never before `now`: a paste arrives at the line rate, not all at once.
  void deliverDue(Cycle now, const std::function<void(std::uint8_t)>& deliver);
  // When the next typed byte is due, so a run can stop for it; nullopt while none waits.
  std::optional<Cycle> nextDue() const;

 private:
  int master_ = -1;
  std::string path_;
  std::deque<std::uint8_t> typed_;
  Cycle frame_;          // one frame of the line, from the transmitter's rate
  Cycle lineFree_ = 0;   // the receive line's last stop bit ended then
  Cycle frontDue_ = 0;   // when the first waiting byte's stop bit is in
  std::uint64_t dropped_ = 0;

  void readTyped();
};

}  // namespace sim
