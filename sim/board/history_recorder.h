// An observer that keeps everything it hears: every byte on each UART's transmit line and
// every level change of each pin. For tests and short runs; memory grows with the run.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "sim/board_observer.h"
#include "sim/model_events.h"

namespace sim {

class HistoryRecorder final : public BoardObserver {
 public:
  void onUartTransmit(unsigned uart, const WireByte& byte) override { wires_[uart].push_back(byte); }
  void onPinChange(const PinEvent& event) override {
    pins_[{event.port, event.pin}].push_back({event.cycle, event.high});
  }

  // Empty until the first byte or change; the references stay valid as recording goes on.
  const std::vector<WireByte>& wire(unsigned uart) { return wires_[uart]; }
  const std::vector<LevelChange>& pin(char port, unsigned pin) { return pins_[{port, pin}]; }

 private:
  std::map<unsigned, std::vector<WireByte>> wires_;
  std::map<std::pair<char, unsigned>, std::vector<LevelChange>> pins_;
};

}  // namespace sim
