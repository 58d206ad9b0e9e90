#include "sim/receive_line.h"

#include <algorithm>

#include "sim/board.h"

namespace sim {

ReceiveLine::ReceiveLine() : frame_(kConsoleFrame) {}

ReceiveLine::~ReceiveLine() {
  if (event_) clock_->cancel(*event_);
}

void ReceiveLine::onUartTransmit(unsigned uart, const WireByte& byte) {
  if (uart == ekTm4c123gxl().consoleUart && byte.endCycle > byte.startCycle) frame_ = byte.endCycle - byte.startCycle;
}

void ReceiveLine::type(std::string_view bytes, Cycle now) {
  if (bytes.empty()) return;
  if (typed_.empty()) frontDue_ = std::max(lineFree_, now) + frame_;
  typed_.insert(typed_.end(), bytes.begin(), bytes.end());
  scheduleNext();
}

void ReceiveLine::deliverDue(Cycle now, const Deliver& deliver) {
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

std::optional<Cycle> ReceiveLine::lastDue() const {
  if (typed_.empty()) return std::nullopt;
  return frontDue_ + (typed_.size() - 1) * frame_;
}

void ReceiveLine::deliverOn(VirtualClock& clock, Deliver deliver) {
  clock_ = &clock;
  deliver_ = std::move(deliver);
  scheduleNext();
}

// One event at a time, for the front byte: a long paste costs the clock one entry, not one a byte.
void ReceiveLine::scheduleNext() {
  if (clock_ == nullptr || event_ || typed_.empty()) return;
  event_ = clock_->schedule(frontDue_, [this] {
    event_.reset();
    deliverDue(clock_->now(), deliver_);
    scheduleNext();
  });
}

}  // namespace sim
