// The profile's formats, each from a finished CallTrace, and the Chrome trace, which streams
// as the run goes.
#pragma once

#include <ostream>
#include <string>

#include "sim/call_trace.h"

namespace sim::profile {

struct ProfileSource {
  const trace::CallTrace& trace;
  const trace::DebugInfo& info;
  Simulator& simulator;  // the code's bytes, for the cost of each instruction
  std::string program;
  std::string image;
};

// callgrind_annotate's and KCachegrind's format: self cycles by function and source line,
// calls with their inclusive cycles at the line of the call.
void writeCallgrind(std::ostream& out, const ProfileSource& source);
// speedscope's file format: one sampled profile, a sample per calling context weighted by
// its self cycles.
void writeSpeedscope(std::ostream& out, const ProfileSource& source);

// Chrome's trace-event format (Perfetto, chrome://tracing): a track for thread mode and one
// per handler, each call a slice, every interrupt a slice, its pend-to-entry latency on a
// track under the handler's, and the stretches with interrupts masked. Written as they end,
// so memory stays flat.
class ChromeTrace final : public trace::CallTrace::Listener, public BoardObserver {
 public:
  ChromeTrace(std::ostream& out, const trace::CallTrace& trace, std::string program);
  void finish(Cycle now);

  void onFrame(const trace::FrameSpan& span) override;
  void onHandler(const HandlerEvent& event) override;
  void onMask(bool masked, Cycle cycle) override;

 private:
  std::ostream& out_;
  const trace::CallTrace& trace_;
  std::vector<unsigned> tracks_;  // named so far
  std::optional<Cycle> maskedSince_;
  bool first_ = true;

  void event(const std::string& fields);
  void nameTrack(unsigned track, std::string_view name, unsigned sortIndex);
};

// JSON's string escapes.
std::string jsonString(std::string_view text);

}  // namespace sim::profile
