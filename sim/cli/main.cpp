// pendravine-sim: boots a firmware ELF on the simulated EK-TM4C123GXL. Each front end (the
// console output and the keyboard here, others in their own folders) joins the session's run.
#include <CLI/CLI.hpp>
#include <cstdlib>

#include "front_ends.h"
#include "options.h"
#include "session.h"
#include "sim/duration.h"
#include "sim/exit_status.h"
#include "sim/text.h"

int main(int argc, char** argv) {
  CLI::App app{"Boot a Pendravine firmware ELF on the simulated EK-TM4C123GXL board"};
  cli::Options options;
  const cli::FrontEndKinds kinds = cli::frontEndKinds(options);
  cli::addOptions(app, options, kinds);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    app.exit(error);
    return common::kExitBadInput;
  }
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
