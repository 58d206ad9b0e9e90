#include "sim/serial_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/uart_model.h"

namespace sim {

namespace {

constexpr unsigned kConsoleUart = 0;
constexpr Cycle kDefaultFrame = (kSystemClockHz * 10 + 115200 / 2) / 115200;  // 8N1 at 115200 baud
constexpr std::size_t kReadChunk = 256;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

}  // namespace

SerialPty::SerialPty() : frame_(kDefaultFrame) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) {
    close(master_);
    fail("grantpt/unlockpt");
  }
  const char* name = ptsname(master_);
  if (name == nullptr) {
    close(master_);
    fail("ptsname");
  }
  path_ = name;
  // The master's settings are the slave's line settings on Linux: raw from the start, so a
  // client that sets nothing (cat, a test) sees the board's bytes unchanged.
  termios settings{};
  if (tcgetattr(master_, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(master_, TCSANOW, &settings);
  }
}

SerialPty::~SerialPty() {
  if (master_ >= 0) close(master_);
}

void SerialPty::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart != kConsoleUart) return;
  if (byte.endCycle > byte.startCycle) frame_ = byte.endCycle - byte.startCycle;
  if (write(master_, &byte.value, 1) != 1) ++dropped_;
}

void SerialPty::readTyped() {
  std::uint8_t buffer[kReadChunk];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    // EAGAIN: nothing typed; EIO: no client has the slave open.
    if (n <= 0) return;
    typed_.insert(typed_.end(), buffer, buffer + n);
  }
}

void SerialPty::deliverDue(Cycle now, const std::function<void(std::uint8_t)>& deliver) {
  const bool wasIdle = typed_.empty();
  readTyped();
  if (typed_.empty()) return;
  // A byte typed while the line is idle starts its frame now and is in one frame later.
  if (wasIdle) frontDue_ = std::max(lineFree_, now) + frame_;
  while (!typed_.empty() && frontDue_ <= now) {
    deliver(typed_.front());
    typed_.pop_front();
    lineFree_ = frontDue_;
    frontDue_ = lineFree_ + frame_;
  }
}

std::optional<Cycle> SerialPty::nextDue() const {
  if (typed_.empty()) return std::nullopt;
  return frontDue_;
}

}  // namespace sim
