// Exception entry, tail-chaining and return as the Armv7-M architecture defines them, which
// Unicorn leaves out on M-profile cores: the frame on the main stack (basic or with the FP
// context, realigned to 8 bytes when CCR asks), EXC_RETURN, fault routing and escalation, and
// the handler bookkeeping the reports and observers use.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bus.h"
#include "sim/board_state.h"
#include "engine_access.h"
#include "sim/processor.h"
#include "system_control_space.h"

namespace sim {

// A synchronous fault on its way to a handler: the exception it asks for, what it records in
// the fault status registers, and the cause reported if a handler parks on it.
struct Fault {
  unsigned exception;
  std::uint32_t statusBits;
  std::optional<std::uint32_t> address;
  std::string cause;
};

// What an entry or a return could not complete: a fault to raise next, or a lockup.
struct ExceptionOutcome {
  std::optional<Fault> fault;
  std::optional<std::string> lockUp;
};

// "HardFault", "SysTick", "interrupt 35 (IRQ 19)".
std::string describeException(unsigned exception);

class ExceptionEntry {
 public:
  using Namer = std::function<std::string(std::uint32_t)>;
  using HandlerListener = std::function<void(const HandlerEvent&)>;

  ExceptionEntry(Registers& registers, SystemControlSpace& scs, Bus& bus, VirtualClock& clock, Namer nameAt);

  void reset();
  // The handlers active and the counts the reports give; a snapshot is taken between
  // instructions, so no entry or return is half done.
  void save(StateWriter& out) const;
  void restore(StateReader& in);
  // Routes the fault to its handler, or to HardFault; returns the lockup cause when even
  // HardFault cannot preempt.
  std::optional<std::string> raise(const Fault& fault, const PriorityMasks& masks);
  // An asynchronous exception pended from outside, with the cause to report.
  void force(unsigned exception, std::string cause);
  // A frame that cannot be written takes the stacking fault in the exception's place.
  ExceptionOutcome enter(unsigned exception, const PriorityMasks& masks);
  // Tail-chains into the next takeable exception or unstacks the frame. Clears FAULTMASK in
  // `masks` (and the register) as the return does.
  ExceptionOutcome exceptionReturn(std::uint32_t excReturn, PriorityMasks& masks);

  // The cause recorded for the exception's last raise or force; "" when none.
  const std::string& cause(unsigned exception) const { return causes_[exception]; }
  const std::map<std::string, HandlerStats>& handlerStats() const { return handlerStats_; }
  // Cycles of entries (stacking, tail-chains) and returns (unstacking) since the reset.
  Cycle overheadCycles() const { return overheadCycles_; }
  std::vector<Unpredictable> unpredictable() const;
  // Called at each handler's entry (tail-chains included) and at its return.
  void setHandlerListener(HandlerListener listener) { listener_ = std::move(listener); }

 private:
  struct ActiveHandler {
    unsigned exception;
    std::string name;
    Cycle enteredAt;
  };

  std::optional<unsigned> route(const Fault& fault, const PriorityMasks& masks);
  std::optional<std::uint32_t> handlerAddress(unsigned exception, ExceptionOutcome& outcome);
  std::uint32_t heldStackPointer(unsigned exception);
  void pushFrame(std::uint32_t frame, bool extended, bool realigned);
  ExceptionOutcome takeDerived(const Fault& fault, const PriorityMasks& masks, Cycle cost);
  void beginHandler(unsigned exception, std::uint32_t handler, Cycle cost);
  void endHandler();
  ExceptionOutcome tailChain(unsigned exception, std::uint32_t excReturn);
  ExceptionOutcome unstack(std::uint32_t excReturn, const PriorityMasks& masks);
  void announce(unsigned exception, const std::string& name, bool entry);

  Registers& registers_;
  SystemControlSpace& scs_;
  Bus& bus_;
  VirtualClock& clock_;
  Namer nameAt_;
  HandlerListener listener_;
  std::array<std::string, exception::kCount> causes_;
  std::vector<ActiveHandler> handlers_;
  std::map<std::string, HandlerStats> handlerStats_;
  Cycle overheadCycles_ = 0;
  std::map<std::string, Unpredictable> unpredictable_;  // by when it happened
};

}  // namespace sim
