#include "session.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "sim/exit_status.h"
#include "sim/input_log.h"
#include "sim/state_file.h"
#include "stats.h"
#include "sim/text.h"

namespace cli {

using common::kExitInterrupted;
using common::kExitOk;
using common::kExitOutputLost;
using common::kExitStopped;
using common::report;

namespace {

// The front ends look at signals, keys, the pty and the view between slices, about every 10 ms
// of wall time. Unpaced, virtual time runs far faster than that, so a slice grows while slices
// pass quicker and shrinks when they take longer; each ends a run of the engine.
constexpr sim::Cycle kShortestSlice = sim::kSystemClockHz / 100;
constexpr sim::Cycle kLongestSlice = sim::kSystemClockHz * 10;
constexpr std::chrono::milliseconds kSliceWall{10};

sim::Cycle nextSlice(sim::Cycle slice, std::chrono::steady_clock::duration took) {
  if (took < kSliceWall / 2) return std::min(slice * 2, kLongestSlice);
  if (took > kSliceWall * 2) return std::max(slice / 2, kShortestSlice);
  return slice;
}

std::atomic<bool> g_interrupted{false};
extern "C" void onSignal(int) { g_interrupted = true; }

// What the image did that the architecture leaves UNPREDICTABLE: the run went on as the
// processor's would, but the image is wrong.
std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

void reportUnpredictable(const sim::Simulator& simulator) {
  for (const sim::Unpredictable& seen : simulator.unpredictable()) {
    const std::string times = seen.count == 1 ? "once" : std::to_string(seen.count) + " times";
    report("UNPREDICTABLE: " + seen.first + " (" + times + ", first at cycle " + std::to_string(seen.firstCycle) + ")");
  }
}

}  // namespace

Session::Session(const Options& options, Plan plan)
    : options_(options), plan_(withSemihostingOutput(std::move(plan))), simulator_(plan_.run.simulator) {
  if (plan_.run.simulator.semihosting) writesTo(semihostingStdout_);
  simulator_.loadElf(options_.elf);
  if (options_.loadState) loadState(*options_.loadState);
  for (const Press& press : plan_.presses) simulator_.pressButton(press.button, press.at, press.hold);
  if (options_.replay) replay(*options_.replay);
  if (options_.record) record(*options_.record);
  if (options_.saveOnFail) record(*options_.saveOnFail);
  openLine();
  for (sim::frontend::FrontEndKind* kind : plan_.joining) frontEnds_.push_back(kind->open(*this));
}

void Session::record(const std::string& path) {
  try {
    recorder_ = std::make_unique<sim::InputRecorder>(path, simulator_.imageHash(), simulator_.behaviourOptions());
  } catch (const sim::StateError& error) {
    throw common::BadInput(std::string("--record: ") + error.what());
  }
  simulator_.onInput([this](const sim::Input& input) { recorder_->record(input); });
}

// Everything the log's header says is checked before anything runs.
void Session::replay(const std::string& path) {
  const std::string option = "--replay " + common::quote(path) + ": ";
  sim::InputLog log;
  try {
    log = sim::readInputLog(path);
  } catch (const sim::StateError& error) {
    throw common::BadInput(option + error.what());
  }
  if (log.image != simulator_.imageHash())
    throw common::BadInput(option + "recorded with another image (its image hash " + hex(log.image) +
                           ", this image's " + hex(simulator_.imageHash()) + ")");
  if (log.options != simulator_.behaviourOptions())
    throw common::BadInput(option + "recorded with other board options (--absent, --bounce, --seed, --strict or "
                                    "--semihosting): give those it was recorded with");
  simulator_.replay(log.inputs);
  if (plan_.run.holdReplayEnd) plan_.run.replayEnd = log.end;
  else if (!plan_.run.until) plan_.run.until = log.end;
}

void Session::loadState(const std::string& path) {
  try {
    simulator_.restoreState(sim::readStateFile(path));
  } catch (const sim::StateError& error) {
    throw common::BadInput("--load-state " + common::quote(path) + ": " + error.what());
  }
}

// A state that cannot be written leaves the run without the output it asked for.
void Session::saveState() {
  stateSaved_ = true;
  try {
    sim::writeStateFile(*options_.saveState, simulator_.saveState());
  } catch (const sim::StateError& error) {
    finish(common::kExitOutputLost, std::string("--save-state: ") + error.what());
  }
}

void Session::finishRecording() {
  try {
    recorder_->finish(simulator_.now());
  } catch (const sim::StateError& error) {
    finish(common::kExitOutputLost, std::string("--record: ") + error.what());
  }
}

// A failed run leaves what replays it and the board where it failed; a passed one, nothing.
void Session::keepFailure(const std::string& path) {
  if (status_ != common::kExitFailed) {
    std::remove(path.c_str());
    return;
  }
  try {
    sim::writeStateFile(path + ".state", simulator_.saveState());
    report("the failed run's inputs are in " + path + ", the board at the failure in " + path +
           ".state (make debug REPLAY=" + path + ")");
  } catch (const sim::StateError& error) {
    report(std::string("--save-on-fail: ") + error.what());
  }
}

void Session::openLine() {
  lineSubscription_ = simulator_.subscribe(line_);
  line_.deliverOn(simulator_.clock(), [this](std::uint8_t byte) {
    try {
      simulator_.sendToUart0(byte);
    } catch (const std::out_of_range&) {
      // No UART0 on this variant: what is typed goes nowhere, as on such a board.
    }
  });
}

// The image's console output is checked like every other output; its stderr is the user's.
// A failed write stops the run at the call, so the image cannot go on to exit with a status
// that hides the loss.
Plan Session::withSemihostingOutput(Plan plan) {
  plan.run.simulator.semihostingOutput = [this](int stream, std::string_view text) {
    if (stream != 2) {
      semihostingStdout_.write(text);
      semihostingStdout_.flush();
      if (semihostingStdout_.error()) finish(kExitOutputLost, *semihostingStdout_.error());
      return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
  };
  return plan;
}

void Session::finish(int status, std::string message) {
  if (status_) return;
  status_ = status;
  message_ = std::move(message);
  simulator_.requestStop();
}

int Session::run() {
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  const auto wallStart = std::chrono::steady_clock::now();
  const sim::RunResult result = runSlices();
  if (options_.saveState && !stateSaved_) saveState();
  if (recorder_) finishRecording();
  if (options_.saveOnFail) keepFailure(*options_.saveOnFail);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart;
  // Front ends finish first: a full-screen view gives the terminal back before a report.
  closeFrontEnds();
  const std::optional<std::string> lost = closeOutputs();
  int status = statusOf(result);
  if (lost && status_ != kExitOutputLost) {  // not yet reported by the slice that saw it
    report(*lost);
    if (status == kExitOk) status = kExitOutputLost;
  }
  reportUnpredictable(simulator_);
  if (options_.stats) printStats(simulator_, wall.count());
  return status;
}

sim::RunResult Session::runSlices() {
  const sim::Cycle until = plan_.run.until.value_or(~sim::Cycle{0});
  sim::RunResult result{sim::StopReason::TimeUp, simulator_.now(), {}};
  sim::Cycle slice = kShortestSlice;
  while (!g_interrupted && !status_ && simulator_.now() < until) {
    if (sim::frontend::FrontEnd* holder = holdingTime()) {
      holder->wait(kSliceWall);
      sliceFrontEnds();
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    sim::Cycle end = simulator_.now() + std::min(slice, until - simulator_.now());
    if (plan_.saveStateAt && !stateSaved_) end = std::min(end, std::max(*plan_.saveStateAt, simulator_.now()));
    result = runner_ ? runner_(end) : simulator_.runFor(end - simulator_.now());
    if (result.reason != sim::StopReason::TimeUp) break;
    if (plan_.saveStateAt && !stateSaved_ && simulator_.now() >= *plan_.saveStateAt) saveState();
    sliceFrontEnds();
    slice = nextSlice(slice, std::chrono::steady_clock::now() - start);
  }
  return result;
}

void Session::sliceFrontEnds() {
  for (const auto& frontEnd : frontEnds_) frontEnd->slice();
  if (const auto* lost = lostOutput()) finish(kExitOutputLost, **lost);
}

sim::frontend::FrontEnd* Session::holdingTime() const {
  for (const auto& frontEnd : frontEnds_) {
    if (frontEnd->holdsTime()) return frontEnd.get();
  }
  return nullptr;
}

void Session::closeFrontEnds() {
  for (const auto& frontEnd : frontEnds_) {
    frontEnd->close();
    if (!options_.stats) continue;
    for (const std::string& line : frontEnd->stats()) std::fprintf(stderr, "%s\n", line.c_str());
  }
}

const std::optional<std::string>* Session::lostOutput() const {
  for (const common::OutputFile* file : outputs_) {
    if (file->error()) return &file->error();
  }
  return nullptr;
}

std::optional<std::string> Session::closeOutputs() {
  for (common::OutputFile* file : outputs_) file->close();
  if (const auto* lost = lostOutput()) return **lost;
  return std::nullopt;
}

int Session::statusOf(const sim::RunResult& result) {
  if (result.reason == sim::StopReason::Exited) return result.exitStatus.value_or(kExitOk);
  if (result.reason == sim::StopReason::Parked || result.reason == sim::StopReason::RomTrap ||
      result.reason == sim::StopReason::Unmodelled ||
      result.reason == sim::StopReason::Stalled || result.reason == sim::StopReason::SemihostingFault) {
    report(result.message);
    return kExitStopped;
  }
  // A checked run that the user stops has passed nothing: a script must not read success.
  if (!status_ && g_interrupted && plan_.run.verdict) {
    report("interrupted before the checks decided");
    return kExitInterrupted;
  }
  if (!status_) return kExitOk;
  if (!message_.empty()) report(message_);
  return *status_;
}

}  // namespace cli
