// --coverage FILE: the run's coverage of the image, written as an lcov tracefile at its end.
#include <cctype>

#include "coverage_record.h"
#include "sim/coverage.h"
#include "sim/front_end.h"
#include "sim/output_file.h"

namespace sim {
namespace {

class CoverageFrontEnd final : public frontend::FrontEnd {
 public:
  CoverageFrontEnd(frontend::Run& run, const std::string& path, const std::string& testName)
      : info_(trace::DebugInfo::read(run.plan().image)),
        file_(path, "--coverage"),
        record_(run.simulator(), info_, testName) {
    run.writesTo(file_);
  }
  void close() override { record_.write(file_.stream()); }

 private:
  trace::DebugInfo info_;
  common::OutputFile file_;
  coverage::CoverageRecord record_;
};

// lcov's test names are word characters.
std::string testNameOf(const std::string& name) {
  std::string out;
  for (const char c : name) out += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  return out.empty() ? "target" : out;
}

class CoverageKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.text("--coverage", file_,
              "write the image's line, function and branch coverage to this lcov tracefile (lcov, genhtml)");
    line.text("--coverage-name", name_, "the test name the --coverage tracefile gives its records (default target)");
  }
  bool plan(frontend::Plan&) override { return file_.has_value(); }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<CoverageFrontEnd>(run, *file_, testNameOf(name_.value_or("target")));
  }

 private:
  std::optional<std::string> file_, name_;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> coverageFrontEnd() { return std::make_unique<CoverageKind>(); }

}  // namespace sim
