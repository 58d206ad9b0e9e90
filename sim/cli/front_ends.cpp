#include "front_ends.h"

#include "console_output.h"
#include "keyboard.h"
#include "board_page.h"
#include "sim/board_view.h"
#include "sim/coverage.h"
#include "sim/profile.h"
#include "sim/itm_front_end.h"
#include "sim/scenario_runner.h"
#include "sim/serial_pty.h"
#include "simulator_target.h"
#include "sim/vcd_writer.h"

namespace cli {

// What a front end claims in its plan is seen by those after it: the board view yields to
// --screen, to a verdict and to gdb, and the keyboard to the view.
FrontEndKinds frontEndKinds(const Options& options) {
  FrontEndKinds kinds;
  kinds.push_back(consoleOutput(options));
  kinds.push_back(sim::ptyFrontEnd());
  kinds.push_back(sim::vcdFrontEnd());
  kinds.push_back(sim::profileFrontEnd());
  kinds.push_back(sim::itmFrontEnd());
  kinds.push_back(sim::coverageFrontEnd());
  kinds.push_back(sim::scenario::checksFrontEnd());
  kinds.push_back(sim::gdb::gdbFrontEnd());
  kinds.push_back(sim::boardViewFrontEnd());
  kinds.push_back(keyboard(options));
  kinds.push_back(sim::web::webFrontEnd());
  return kinds;
}

}  // namespace cli
