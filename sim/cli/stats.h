// --stats: what a run cost and what the firmware used, on stderr.
#pragma once

#include "sim/simulator.h"

namespace cli {

void printStats(sim::Simulator& simulator, double wallSeconds);

}  // namespace cli
