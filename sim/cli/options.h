// The command line's own options as typed, and the run they ask for once checked. A front end
// declares its options itself (sim/front_end.h); the command line lists the front ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/contact_bounce.h"
#include "sim/duration.h"
#include "sim/front_end.h"

namespace cli {

struct Options {
  std::string elf;
  std::optional<std::string> until;
  std::string output = "-";
  std::vector<std::string> presses;
  std::vector<std::string> absent;
  std::string bounce = common::formatDuration(sim::BounceOptions{}.max);
  std::uint64_t seed = sim::BounceOptions{}.seed;
  bool realtime = false;
  bool stats = false;
  bool screen = false;
  bool strict = false;       // stop at a register no model implements
  bool semihosting = false;  // answer the image's bkpt 0xAB calls
  std::optional<std::string> saveState;    // file for the board's state at the end or at saveStateAt
  std::optional<std::string> saveStateAt;  // a virtual time
  std::optional<std::string> loadState;    // the run starts from this state
  std::optional<std::string> record;       // input log to write
  std::optional<std::string> replay;       // input log to play again
  std::optional<std::string> saveOnFail;   // a failed run's log there, its state at FILE.state
};

using FrontEndKinds = std::vector<std::unique_ptr<sim::frontend::FrontEndKind>>;

// Reads the command line into `options` and the front ends' own fields: the command line's
// options first in --help, then each front end's in the order listed. An exit status when the
// run is not to go on: --help was shown, or what was refused has been said.
std::optional<int> parseCommandLine(int argc, char** argv, Options& options, const FrontEndKinds& kinds);

struct Press {
  sim::Button button;
  sim::Cycle at;
  sim::Cycle hold;
};

struct Plan {
  sim::frontend::Plan run;
  std::optional<sim::Cycle> saveStateAt;
  std::vector<Press> presses;
  std::vector<sim::frontend::FrontEndKind*> joining;  // the front ends the run asks for, in order
};

// Everything that cannot work is refused here, before the image is loaded (common::BadInput).
Plan makePlan(const Options& options, const FrontEndKinds& kinds);

}  // namespace cli
