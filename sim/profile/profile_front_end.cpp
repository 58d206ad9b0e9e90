// --profile FILE [--profile-format F]: the call trace of the whole run, written at its end
// (the Chrome trace as it goes).
#include <algorithm>
#include <cstdio>

#include "profile_writers.h"
#include "sim/duration.h"
#include "sim/front_end.h"
#include "sim/output_file.h"
#include "sim/profile.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::size_t kTopFunctions = 10;
constexpr std::size_t kNameColumn = 28;

// A long C++ name keeps its start, so that the columns after it stay in line.
std::string column(const std::string& name) {
  std::string shown = common::printable(name);
  return shown.size() <= kNameColumn ? shown : shown.substr(0, kNameColumn - 3) + "...";
}

std::string formatFor(const std::string& path, const std::string& chosen) {
  if (chosen != "auto") return chosen;
  auto endsWith = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (endsWith(".speedscope.json")) return "speedscope";
  if (endsWith(".json")) return "chrome";
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.rfind("callgrind.out", 0) == 0 || endsWith(".callgrind")) return "callgrind";
  throw common::BadInput("--profile '" + path +
                         "': no format for this name: end it in .callgrind, .speedscope.json or .json (Chrome trace), "
                         "or name one with --profile-format");
}

class ProfileFrontEnd final : public frontend::FrontEnd {
 public:
  ProfileFrontEnd(frontend::Run& run, const std::string& path, std::string format)
      : run_(run),
        format_(std::move(format)),
        info_(trace::DebugInfo::read(run.plan().image)),
        file_(path, "--profile"),
        trace_(run.simulator(), addRom(info_, run.simulator()), true) {
    run.writesTo(file_);
    if (format_ == "chrome") {
      chrome_.emplace(file_.stream(), trace_, run.plan().program);
      trace_.setListener(&*chrome_);
      chromeBoard_ = run.simulator().subscribe(*chrome_);
    }
  }

  void close() override {
    trace_.finish();
    const profile::ProfileSource source{trace_, info_, run_.simulator(), run_.plan().program, run_.plan().image};
    if (chrome_) {
      chrome_->finish(run_.simulator().now());
    } else if (format_ == "speedscope") {
      profile::writeSpeedscope(file_.stream(), source);
    } else {
      profile::writeCallgrind(file_.stream(), source);
    }
  }

  std::vector<std::string> stats() const override {
    const std::vector<Cycle> self = trace_.selfByFunction();
    std::vector<trace::FunctionId> order(self.size());
    for (trace::FunctionId id = 0; id < order.size(); ++id) order[id] = id;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return self[a] > self[b]; });
    std::vector<std::string> lines;
    const double total = static_cast<double>(std::max<Cycle>(trace_.total(), 1));
    for (std::size_t i = 0; i < std::min(kTopFunctions, order.size()) && self[order[i]] != 0; ++i) {
      const trace::FunctionId id = order[i];
      char line[200];
      std::snprintf(line, sizeof line, "self %-28s %14llu cycles %6.2f %% %10llu calls",
                    column(trace_.functions()[id].name).c_str(),
                    static_cast<unsigned long long>(self[id]), 100.0 * static_cast<double>(self[id]) / total,
                    static_cast<unsigned long long>(trace_.callCosts()[id].calls));
      lines.emplace_back(line);
    }
    return lines;
  }

 private:
  static const trace::DebugInfo& addRom(trace::DebugInfo& info, Simulator& simulator) {
    info.addRomOperations(simulator);
    return info;
  }

  frontend::Run& run_;
  std::string format_;
  trace::DebugInfo info_;
  common::OutputFile file_;
  trace::CallTrace trace_;
  std::optional<profile::ChromeTrace> chrome_;
  Subscription chromeBoard_;
};

class ProfileKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.text("--profile", file_,
              "write where the cycles went to this file: callgrind (callgrind.out.*, *.callgrind), speedscope "
              "(*.speedscope.json) or Chrome trace events (*.json)");
    line.choice("--profile-format", format_, {"auto", "callgrind", "speedscope", "chrome"},
                "the --profile file's format, whatever its name");
  }
  bool plan(frontend::Plan& plan) override {
    if (!file_) return false;
    format_ = formatFor(*file_, format_);
    (void)plan;
    return true;
  }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<ProfileFrontEnd>(run, *file_, format_);
  }

 private:
  std::optional<std::string> file_;
  std::string format_ = "auto";
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> profileFrontEnd() { return std::make_unique<ProfileKind>(); }

}  // namespace sim
