// pendravine-sim: boots a firmware ELF on the simulated EK-TM4C123GXL. Each front end (the
// console output and the keyboard here, others in their own folders) joins the session's run.
#include <cstdlib>

#include "front_ends.h"
#include "options.h"
#include "session.h"
#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/text.h"

int main(int argc, char** argv) {
  cli::Options options;
  const cli::FrontEndKinds kinds = cli::frontEndKinds(options);
  if (const auto status = cli::parseCommandLine(argc, argv, options, kinds)) return *status;
  try {
    cli::Session session(options, cli::makePlan(options, kinds));
    return session.run();
  } catch (const sim::LoadError& error) {
    common::report(error.what());
  } catch (const common::BadInput& error) {
    common::report(error.what());
  } catch (const std::exception& error) {
    common::report(std::string("internal error: ") + error.what());
    return EXIT_FAILURE;
  }
  return common::kExitBadInput;
}
