// Where UART0's bytes go: raw to stdout or the --output file as they leave the wire, so the
// user's terminal is the board's serial terminal; with --screen, the final screen instead.
#pragma once

#include <memory>

#include "options.h"

namespace cli {

// First in the list: --screen takes the terminal before the board view would.
std::unique_ptr<sim::frontend::FrontEndKind> consoleOutput(const Options& options);

}  // namespace cli
