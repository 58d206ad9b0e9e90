#include "sim/serial_pty.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sim/board.h"

namespace sim {

namespace {

constexpr std::size_t kReadChunk = 256;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("cannot open a pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

}  // namespace

SerialPty::SerialPty() {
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
  if (uart != ekTm4c123gxl().consoleUart) return;
  if (write(master_, &byte.value, 1) != 1) ++dropped_;
}

std::string SerialPty::readTyped(std::size_t most) {
  std::string typed;
  char buffer[kReadChunk];
  while (typed.size() < most) {
    const ssize_t n = read(master_, buffer, std::min(sizeof buffer, most - typed.size()));
    // EAGAIN: nothing typed; EIO: no client has the slave open.
    if (n <= 0) break;
    typed.append(buffer, static_cast<std::size_t>(n));
  }
  received_ += typed.size();
  return typed;
}

}  // namespace sim
