#include "sim/receive_line.h"

#include <algorithm>

#include "sim/uart_model.h"

namespace sim {

namespace {

constexpr unsigned kConsoleUart = 0;
constexpr Cycle kDefaultFrame = (kSystemClockHz * 10 + 115200 / 2) / 115200;  // 8N1 at 115200 baud

}  // namespace

ReceiveLine::ReceiveLine() : frame_(kDefaultFrame) {}

void ReceiveLine::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart == kConsoleUart && byte.endCycle > byte.startCycle) frame_ = byte.endCycle - byte.startCycle;
}

void ReceiveLine::type(std::string_view bytes, Cycle now) {
  if (bytes.empty()) return;
  if (typed_.empty()) frontDue_ = std::max(lineFree_, now) + frame_;
  typed_.insert(typed_.end(), bytes.begin(), bytes.end());
}

void ReceiveLine::deliverDue(Cycle now, const std::function<void(std::uint8_t)>& deliver) {
  while (!typed_.empty() && frontDue_ <= now) {
    deliver(typed_.front());
    typed_.pop_front();
    lineFree_ = frontDue_;
    frontDue_ = lineFree_ + frame_;
  }
}

std::optional<Cycle> ReceiveLine::nextDue() const {
  if (typed_.empty()) return std::nullopt;
  return frontDue_;
}

}  // namespace sim
