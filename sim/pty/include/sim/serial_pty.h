// UART0 on a pseudo-terminal, so a serial terminal program (picocom, screen, socat) attaches
// to the simulated board as to the real one's USB serial port. The pty is raw: no echo and no
// line discipline, bytes pass unchanged both ways.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/board_observer.h"

namespace sim::frontend {
class FrontEndKind;
}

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

  // Up to `most` bytes of what the client has typed (raw, nothing echoed). What is not taken
  // stays in the kernel's buffer, and a client writing faster than that waits, as on a link.
  std::string readTyped(std::size_t most);
  std::uint64_t receivedBytes() const { return received_; }

 private:
  int master_ = -1;
  std::string path_;
  std::uint64_t dropped_ = 0;
  std::uint64_t received_ = 0;
};

// --serial pty, for the command line's list of front ends.
std::unique_ptr<frontend::FrontEndKind> ptyFrontEnd();

}  // namespace sim
