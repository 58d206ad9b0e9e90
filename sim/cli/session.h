// One run of the command line: the board built as the plan says, the image loaded, virtual
// time run in slices until the end, a stop, a front end's verdict or the user's interrupt.
// Front ends subscribe to the simulator and may hook in between slices and at the end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "sim/output_file.h"
#include "sim/simulator.h"

namespace cli {

class Session {
 public:
  // Loads the image (sim::LoadError when it cannot run) and schedules the presses.
  Session(const Options& options, Plan plan);

  sim::Simulator& simulator() { return simulator_; }
  const Options& options() const { return options_; }
  const Plan& plan() const { return plan_; }

  // Called between slices of virtual time (every 10 ms) as long as the run goes on.
  void everySlice(std::function<void()> poll) { polls_.push_back(std::move(poll)); }
  // A front end that owns the processor (a debugger holding it halted) runs each slice up to
  // the cycle given; the session goes on to the next slice as usual.
  void runWith(std::function<sim::RunResult(sim::Cycle end)> runner) { runner_ = std::move(runner); }
  // Called once after the run, in the order added, before its report and --stats.
  void atEnd(std::function<void()> finish) { finishers_.push_back(std::move(finish)); }
  // An output the run writes to: its first failed write ends the run (exit status 4), and it
  // is closed, checked, after the front ends have finished.
  void writesTo(common::OutputFile& file) { outputs_.push_back(&file); }
  // Ends the run at the next block boundary with this exit status; a message goes to stderr.
  // The first verdict stands.
  void finish(int status, std::string message = {});

  int run();  // the exit status

 private:
  Options options_;
  common::OutputFile semihostingStdout_{"-", ""};  // what the image writes to its stdout
  Plan plan_;
  sim::Simulator simulator_;
  std::vector<std::function<void()>> polls_;
  std::vector<std::function<void()>> finishers_;
  std::function<sim::RunResult(sim::Cycle)> runner_;
  std::vector<common::OutputFile*> outputs_;
  std::optional<int> status_;
  std::string message_;

  Plan withSemihostingOutput(Plan plan);
  sim::RunResult runSlices();
  const std::optional<std::string>* lostOutput() const;
  std::optional<std::string> closeOutputs();
  int statusOf(const sim::RunResult& result);
};

}  // namespace cli
