// UART0's receive line as the host types into it: bytes from the keyboard or a pty client
// leave one frame apart, as a real terminal's would, however fast they were typed or pasted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "sim/board_observer.h"

namespace sim {

class ReceiveLine final : public BoardObserver {
 public:
  ReceiveLine();
  // The line runs at the rate UART0 transmits at: learnt from each byte it sends.
  void onUartTransmit(unsigned uart, const WireByte& byte) override;

  // Bytes typed at `now`; a byte typed while the line is idle has its stop bit in one frame later.
  void type(std::string_view bytes, Cycle now);
  // Hands to `deliver` every byte whose stop bit is in by `now`, in order.
  void deliverDue(Cycle now, const std::function<void(std::uint8_t)>& deliver);
  // When the next byte is due, so a run can stop for it; nullopt while none waits.
  std::optional<Cycle> nextDue() const;

 private:
  std::deque<std::uint8_t> typed_;
  Cycle frame_;
  Cycle lineFree_ = 0;  // the last stop bit ended then
  Cycle frontDue_ = 0;  // when the first waiting byte's stop bit is in
};

}  // namespace sim
