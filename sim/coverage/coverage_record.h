// What the run reached of the image's code: every instruction's executions from the blocks
// that ran, and both ways of every conditional instruction (a conditional branch or CBZ/CBNZ
// by where the next block began, one under IT by its condition on the flags it met).
#pragma once

#include <map>
#include <ostream>

#include "sim/call_trace.h"
#include "sim/thumb_code.h"

namespace sim::coverage {

class CoverageRecord final : public ExecutionObserver {
 public:
  CoverageRecord(Simulator& simulator, const trace::DebugInfo& info, std::string testName);
  ~CoverageRecord() override;
  CoverageRecord(const CoverageRecord&) = delete;
  CoverageRecord& operator=(const CoverageRecord&) = delete;

  void onBlock(std::uint32_t, std::uint32_t, Cycle, std::uint64_t) override {}
  void onInstruction(std::uint32_t address, std::uint32_t apsr) override;

  // The tracefile, with the run's outcome up to now.
  void write(std::ostream& out);

 private:
  struct Ways {
    std::uint64_t taken = 0, notTaken = 0;
  };
  Simulator& simulator_;
  const trace::DebugInfo& info_;
  std::string testName_;
  trace::CallTrace trace_;
  std::vector<trace::ThumbInstruction> code_;  // every instruction of the image's functions
  std::map<std::uint32_t, std::uint8_t> underIt_;  // address → condition
  std::map<std::uint32_t, Ways> itWays_;

  void decodeImage();
};

}  // namespace sim::coverage
