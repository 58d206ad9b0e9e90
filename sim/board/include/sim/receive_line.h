// UART0's receive line as the host types into it: bytes from the keyboard, a pty client or a
// scenario leave one frame apart, as a real terminal's would, however fast they were typed or
// pasted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "sim/board_observer.h"
#include "sim/virtual_clock.h"

namespace sim {

class ReceiveLine final : public BoardObserver {
 public:
  using Deliver = std::function<void(std::uint8_t)>;

  ReceiveLine();
  // Cancels a delivery still pending on the clock.
  ~ReceiveLine() override;
  ReceiveLine(const ReceiveLine&) = delete;
  ReceiveLine& operator=(const ReceiveLine&) = delete;

  // The line runs at the rate UART0 transmits at: learnt from each byte it sends.
  void onUartTransmit(unsigned uart, const WireByte& byte) override;

  // Bytes typed at `now`; a byte typed while the line is idle has its stop bit in one frame later.
  void type(std::string_view bytes, Cycle now);
  // Hands to `deliver` every byte whose stop bit is in by `now`, in order.
  void deliverDue(Cycle now, const Deliver& deliver);
  // Bytes typed and not yet delivered.
  std::size_t waiting() const { return typed_.size(); }
  // How many bytes the line carries in `span` at its present rate.
  std::size_t carries(Cycle span) const { return static_cast<std::size_t>(span / frame_); }
  // When the next byte is due, so a run can stop for it; nullopt while none waits.
  std::optional<Cycle> nextDue() const;
  // When the last byte waiting is due at the present rate; nullopt while none waits.
  std::optional<Cycle> lastDue() const;

  // From now on each byte reaches `deliver` by itself, from an event on `clock` at its stop bit,
  // so a run needs no stop of its own for it.
  void deliverOn(VirtualClock& clock, Deliver deliver);

 private:
  std::deque<std::uint8_t> typed_;
  Cycle frame_;
  Cycle lineFree_ = 0;  // the last stop bit ended then
  Cycle frontDue_ = 0;  // when the first waiting byte's stop bit is in
  VirtualClock* clock_ = nullptr;
  Deliver deliver_;
  std::optional<VirtualClock::EventId> event_;

  void scheduleNext();
};

}  // namespace sim
