// pendravine-sim: boots a firmware ELF on the simulated EK-TM4C123GXL. Each front end (the
// console output here, others in their own folders) subscribes to the session's simulator.
#include <CLI/CLI.hpp>
#include <cstdlib>

#include "console_output.h"
#include "sim/duration.h"
#include "sim/exit_status.h"
#include "front_ends.h"
#include "options.h"
#include "session.h"
#include "sim/text.h"

namespace {

int runSession(const cli::Options& options) {
  cli::Session session(options, cli::makePlan(options));
  cli::ConsoleOutput console(session);
  cli::FrontEnds frontEnds(session);
  return session.run();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Boot a Pendravine firmware ELF on the simulated EK-TM4C123GXL board"};
  cli::Options options;
  cli::addOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return common::kExitBadInput;
  }
  try {
    return runSession(options);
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
