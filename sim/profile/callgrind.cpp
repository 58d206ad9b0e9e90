#include <map>
#include <set>

#include "profile_writers.h"
#include "sim/block_costs.h"

namespace sim::profile {
namespace {

using trace::FunctionId;

constexpr const char* kNoSource = "???";

struct LineKey {
  unsigned file;  // DebugInfo file index, or kNoFile
  unsigned line;
  bool operator<(const LineKey& other) const {
    return file != other.file ? file < other.file : line < other.line;
  }
};
constexpr unsigned kNoFile = ~0u;

struct CallEdge {
  std::uint64_t calls = 0;
  Cycle inclusive = 0;
  std::uint32_t site = 0;
};

struct FunctionCosts {
  std::map<LineKey, Cycle> lines;
  std::map<FunctionId, CallEdge> calls;
};

LineKey lineOf(const trace::DebugInfo& info, std::uint32_t address) {
  const auto line = address != 0 ? info.lineAt(address) : std::nullopt;
  return line ? LineKey{line->file, line->line} : LineKey{kNoFile, 0};
}

std::map<FunctionId, FunctionCosts> gather(const ProfileSource& source) {
  const trace::CallTrace& trace = source.trace;
  std::map<FunctionId, FunctionCosts> costs;
  for (const trace::BlockRecord& block : trace.blocks()) {
    if (block.cycles == 0) continue;
    for (const trace::InstructionCost& cost : trace::instructionCosts(block, source.simulator))
      costs[block.function].lines[lineOf(source.info, cost.address)] += cost.cycles;
  }
  const auto& nodes = trace.nodes();
  for (const trace::Node& node : nodes) {
    // Pseudo-functions have no blocks: their cycles are their nodes' own.
    if (trace.functions()[node.function].address == 0 && node.self != 0)
      costs[node.function].lines[{kNoFile, 0}] += node.self;
    if (node.parent == trace::kNoNode || node.parent == 0) continue;
    CallEdge& edge = costs[nodes[node.parent].function].calls[node.function];
    edge.calls += node.calls;
    edge.inclusive += node.inclusive;
    if (edge.site == 0) edge.site = node.callSite;
  }
  return costs;
}

// Names are written once in full and then by number, as the format allows.
class Names {
 public:
  explicit Names(std::ostream& out) : out_(out) {}
  void write(const char* key, std::map<std::string, unsigned>& table, const std::string& name) {
    const auto [it, added] = table.try_emplace(name, static_cast<unsigned>(table.size() + 1));
    out_ << key << "=(" << it->second << ")";
    if (added) out_ << ' ' << name;
    out_ << '\n';
  }
  std::map<std::string, unsigned> files, functions;

 private:
  std::ostream& out_;
};

std::string fileName(const trace::DebugInfo& info, unsigned file) {
  return file == kNoFile ? kNoSource : info.files()[file];
}

// A function's home file: that of its entry's line.
unsigned homeFile(const ProfileSource& source, FunctionId function) {
  return lineOf(source.info, source.trace.functions()[function].address).file;
}

}  // namespace

void writeCallgrind(std::ostream& out, const ProfileSource& source) {
  const trace::CallTrace& trace = source.trace;
  const auto costs = gather(source);
  out << "# callgrind format\nversion: 1\ncreator: " << source.program << "\ncmd: " << source.image
      << "\npositions: line\nevents: Cycles\nsummary: " << trace.total() << "\n\n";
  Names names(out);
  for (const auto& [function, entry] : costs) {
    const unsigned home = homeFile(source, function);
    names.write("fl", names.files, fileName(source.info, home));
    names.write("fn", names.functions, trace.functions()[function].name);
    unsigned current = home;
    for (const auto& [key, cycles] : entry.lines) {
      if (key.file != current) {
        names.write("fi", names.files, fileName(source.info, key.file));
        current = key.file;
      }
      out << key.line << ' ' << cycles << '\n';
    }
    if (current != home) names.write("fe", names.files, fileName(source.info, home));
    for (const auto& [callee, edge] : entry.calls) {
      const unsigned calleeHome = homeFile(source, callee);
      names.write("cfl", names.files, fileName(source.info, calleeHome));
      names.write("cfn", names.functions, trace.functions()[callee].name);
      const LineKey site = lineOf(source.info, edge.site);
      out << "calls=" << edge.calls << ' ' << 0 << '\n' << (site.file == home ? site.line : 0) << ' '
          << edge.inclusive << '\n';
    }
    out << '\n';
  }
}

}  // namespace sim::profile
