// The monitor commands a board's scripts send to OpenOCD, answered as OpenOCD answers them on a
// Cortex-M target: reset (run, halt, init), halt, resume, memory display and write (mdw, mdh,
// mdb, mww, mwh, mwb) and reg. The output is OpenOCD's, so that a script that reads it works
// on either.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "debug_target.h"

namespace sim::gdb {

// What the command does to the target's run state besides its output.
enum class RunControl { Keep, Halt, Run };

struct ProbeReply {
  std::string text;
  RunControl control = RunControl::Keep;
};

// nullopt when `line` is none of these commands. `running`: the target runs (after a `resume`
// or `reset run`) rather than being held by the debugger.
std::optional<ProbeReply> probeCommand(DebugTarget& target, std::string_view line, bool running);

// "[NAME] halted due to debug-request, current mode: Thread \nxPSR: ... pc: ... msp: ...\n"
std::string haltedMessage(DebugTarget& target);

}  // namespace sim::gdb
