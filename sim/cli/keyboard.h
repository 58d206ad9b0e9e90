// The interactive board: the user's keyboard presses the buttons and types into UART0, when
// the run is paced (--realtime) and no board view has the terminal.
#pragma once

#include <memory>

#include "options.h"

namespace cli {

// After the board view in the list: it works only where the view does not.
std::unique_ptr<sim::frontend::FrontEndKind> keyboard(const Options& options);

}  // namespace cli
