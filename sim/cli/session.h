// One run of the command line: the board built as the plan says, the image loaded, the front
// ends the plan lists opened, virtual time run in slices until the end, a stop, a front end's
// verdict or the user's interrupt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "sim/front_end.h"
#include "sim/output_file.h"
#include "sim/input_log.h"
#include "sim/receive_line.h"
#include "sim/simulator.h"

namespace cli {

class Session final : public sim::frontend::Run {
 public:
  // Loads the image (sim::LoadError when it cannot run), schedules the presses and opens the
  // front ends (common::BadInput when one cannot open: those opened before it close again).
  Session(const Options& options, Plan plan);

  sim::Simulator& simulator() override { return simulator_; }
  const sim::frontend::Plan& plan() const override { return plan_.run; }
  sim::ReceiveLine& line() override { return line_; }
  void finish(int status, std::string message = {}) override;
  void runWith(std::function<sim::RunResult(sim::Cycle end)> runner) override { runner_ = std::move(runner); }
  void writesTo(common::OutputFile& file) override { outputs_.push_back(&file); }
  std::vector<std::string>& notes() override { return notes_; }

  int run();  // the exit status

 private:
  Options options_;
  common::OutputFile semihostingStdout_{"-", ""};  // what the image writes to its stdout
  Plan plan_;
  sim::Simulator simulator_;
  sim::ReceiveLine line_;  // what the pty's client, the keyboard and a scenario type, one frame a byte
  sim::Subscription lineSubscription_;
  std::function<sim::RunResult(sim::Cycle)> runner_;
  std::vector<common::OutputFile*> outputs_;
  std::vector<std::string> notes_;
  std::optional<int> status_;
  bool stateSaved_ = false;
  std::unique_ptr<sim::InputRecorder> recorder_;
  std::string message_;
  std::vector<std::unique_ptr<sim::frontend::FrontEnd>> frontEnds_;  // after all they use

  Plan withSemihostingOutput(Plan plan);
  void openLine();
  void loadState(const std::string& path);
  void record(const std::string& path);
  void replay(const std::string& path);
  void finishRecording();
  void keepFailure(const std::string& path);
  void saveState();
  sim::RunResult runSlices();
  void sliceFrontEnds();
  sim::frontend::FrontEnd* holdingTime() const;
  void closeFrontEnds();
  const std::optional<std::string>* lostOutput() const;
  std::optional<std::string> closeOutputs();
  int statusOf(const sim::RunResult& result);
};

}  // namespace cli
