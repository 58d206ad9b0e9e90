// pendravine-sim: boots a firmware ELF on the simulated EK-TM4C123GXL. Each front end (the
// console output here, others in their own folders) subscribes to the session's simulator.
#include <CLI/CLI.hpp>
#include <cstdlib>

#include "console_output.h"
#include "duration.h"
#include "exit_status.h"
#include "front_ends.h"
#include "options.h"
#include "session.h"
#include "text.h"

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
    return cli::kExitBadInput;
  }
  try {
    return runSession(options);
  } catch (const sim::LoadError& error) {
    cli::report(error.what());
  } catch (const cli::BadInput& error) {
    cli::report(error.what());
  } catch (const std::exception& error) {
    cli::report(std::string("internal error: ") + error.what());
    return EXIT_FAILURE;
  }
  return cli::kExitBadInput;
}
