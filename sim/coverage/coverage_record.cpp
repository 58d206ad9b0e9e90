#include "coverage_record.h"

#include <algorithm>

#include "sim/block_costs.h"

namespace sim::coverage {
namespace {

constexpr std::uint32_t kFlashEnd = 0x00040000;
// Branch numbers of their own, so that a merge with gcc's figures for the same line adds
// nothing to theirs.
constexpr unsigned kFirstBlock = 1000;

struct LineFacts {
  std::uint64_t hits = 0;
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> branches;  // taken, not
};

struct FileFacts {
  std::map<unsigned, LineFacts> lines;
  std::vector<std::pair<unsigned, const trace::CodeFunction*>> functions;  // line, function
};

}  // namespace

CoverageRecord::CoverageRecord(Simulator& simulator, const trace::DebugInfo& info, std::string testName)
    : simulator_(simulator), info_(info), testName_(std::move(testName)), trace_(simulator, info, false) {
  decodeImage();
  std::vector<std::uint32_t> watched;
  for (const auto& [address, condition] : underIt_) watched.push_back(address);
  simulator.addExecutionObserver(*this);
  simulator.watchInstructions(watched);
}

CoverageRecord::~CoverageRecord() { simulator_.removeExecutionObserver(*this); }

// Each function's instructions that have a source line; literal pools are data.
void CoverageRecord::decodeImage() {
  for (const trace::CodeFunction& function : info_.functions()) {
    if (function.rom || function.size == 0 || function.address >= kFlashEnd) continue;
    std::vector<std::uint8_t> code(std::min(function.size, kFlashEnd - function.address));
    code.resize(simulator_.peek(function.address, code));
    for (const trace::ThumbInstruction& insn : trace::decodeThumb(code, function.address)) {
      if (info_.isData(insn.address) || !info_.lineAt(insn.address)) continue;
      code_.push_back(insn);
      if (insn.condition) underIt_.emplace(insn.address, *insn.condition);
    }
  }
}

void CoverageRecord::onInstruction(std::uint32_t address, std::uint32_t apsr) {
  const auto it = underIt_.find(address);
  if (it == underIt_.end()) return;
  Ways& ways = itWays_[address];
  ++(trace::conditionHolds(it->second, apsr) ? ways.taken : ways.notTaken);
}

void CoverageRecord::write(std::ostream& out) {
  trace_.finish();
  std::map<std::uint32_t, std::uint64_t> hits;
  std::map<std::uint32_t, Ways> ways = itWays_;
  for (const trace::BlockRecord& block : trace_.blocks()) {
    if (block.executions != 0) {
      for (std::uint32_t address : trace::instructionAddresses(block, simulator_)) hits[address] += block.executions;
    }
    if (block.branchAt != 0) {
      ways[block.branchAt].taken += block.taken;
      ways[block.branchAt].notTaken += block.notTaken;
    }
  }
  std::map<unsigned, FileFacts> files;
  for (const trace::ThumbInstruction& insn : code_) {
    const trace::SourceLine line = *info_.lineAt(insn.address);
    LineFacts& facts = files[line.file].lines[line.line];
    const auto hit = hits.find(insn.address);
    const std::uint64_t count = hit != hits.end() ? hit->second : 0;
    facts.hits = std::max(facts.hits, count);
    if (!insn.condition && !insn.branchTarget) continue;
    const Ways w = ways.count(insn.address) != 0 ? ways[insn.address] : Ways{};
    if (count == 0 && w.taken + w.notTaken == 0) {
      facts.branches.push_back({std::nullopt, std::nullopt});
    } else {
      facts.branches.push_back({w.taken, w.notTaken});
    }
  }
  for (const trace::CodeFunction& function : info_.functions()) {
    if (function.rom) continue;
    const auto line = function.defined ? function.defined : info_.lineAt(function.address);
    if (line && files.count(line->file) != 0) files[line->file].functions.push_back({line->line, &function});
  }
  for (auto& [file, facts] : files) {
    out << "TN:" << testName_ << "\nSF:" << info_.files()[file] << '\n';
    std::size_t functionsHit = 0;
    for (const auto& [line, function] : facts.functions) out << "FN:" << line << ',' << function->symbol << '\n';
    for (const auto& [line, function] : facts.functions) {
      const auto hit = hits.find(function->address);
      const std::uint64_t count = hit != hits.end() ? hit->second : 0;
      functionsHit += count != 0 ? 1 : 0;
      out << "FNDA:" << count << ',' << function->symbol << '\n';
    }
    out << "FNF:" << facts.functions.size() << "\nFNH:" << functionsHit << '\n';
    std::size_t branches = 0, branchesHit = 0, linesHit = 0;
    for (const auto& [line, lineFacts] : facts.lines) {
      unsigned block = kFirstBlock;
      for (const auto& [taken, notTaken] : lineFacts.branches) {
        for (unsigned way = 0; way < 2; ++way) {
          const auto& count = way == 0 ? taken : notTaken;
          out << "BRDA:" << line << ',' << block << ',' << way << ',' << (count ? std::to_string(*count) : "-") << '\n';
          ++branches;
          branchesHit += count && *count != 0 ? 1 : 0;
        }
        ++block;
      }
    }
    out << "BRF:" << branches << "\nBRH:" << branchesHit << '\n';
    for (const auto& [line, lineFacts] : facts.lines) {
      out << "DA:" << line << ',' << lineFacts.hits << '\n';
      linesHit += lineFacts.hits != 0 ? 1 : 0;
    }
    out << "LF:" << facts.lines.size() << "\nLH:" << linesHit << "\nend_of_record\n";
  }
}

}  // namespace sim::coverage
