// --vcd FILE: the board's wires, each vector-table handler among them, streamed to a file.
#include <algorithm>

#include "chip/tm4c123_registers.h"
#include "sim/duration.h"
#include "sim/front_end.h"
#include "sim/output_file.h"
#include "sim/vcd_writer.h"

namespace sim {
namespace {

namespace vector = tm4c123::vector;

// The handlers the vector table names, in table order, each once: a slot points at the start
// of a function (its symbol's address, Thumb bit aside). Slots before NMI's are the initial
// stack pointer and the reset entry.
std::vector<std::string> vectorHandlers(const Simulator& simulator) {
  std::vector<std::string> names;
  for (std::uint32_t slot = vector::NMI; slot < vector::COUNT; ++slot) {
    const std::uint32_t target = simulator.readWord(slot * 4) & ~1U;
    const std::string name = simulator.functionAt(target);
    if (name.empty() || (simulator.symbol(name).value_or(0) & ~1U) != target) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

class VcdFrontEnd final : public frontend::FrontEnd {
 public:
  // Throws common::BadInput when the file cannot be written.
  VcdFrontEnd(frontend::Run& run, const std::string& path)
      : simulator_(run.simulator()),
        file_(path, "--vcd"),
        vcd_(file_.stream(), setup(run)),
        subscription_(simulator_.subscribe(vcd_)) {
    run.writesTo(file_);
  }

  void close() override { vcd_.finish(simulator_.now()); }

 private:
  static VcdWriter::Setup setup(frontend::Run& run) {
    Simulator& simulator = run.simulator();
    return {run.plan().image, run.plan().program, vectorHandlers(simulator),
            [&simulator](char port, unsigned pin) { return simulator.pinLevel(port, pin); }};
  }

  Simulator& simulator_;
  common::OutputFile file_;
  VcdWriter vcd_;
  Subscription subscription_;
};

class VcdKind final : public frontend::FrontEndKind {
 public:
  void declare(frontend::CommandLine& line) override {
    line.text("--vcd", file_, "write the board's wires to this Value Change Dump file (GTKWave, PulseView)");
  }
  bool plan(frontend::Plan&) override { return file_.has_value(); }
  std::unique_ptr<frontend::FrontEnd> open(frontend::Run& run) override {
    return std::make_unique<VcdFrontEnd>(run, *file_);
  }

 private:
  std::optional<std::string> file_;
};

}  // namespace

std::unique_ptr<frontend::FrontEndKind> vcdFrontEnd() { return std::make_unique<VcdKind>(); }

}  // namespace sim
