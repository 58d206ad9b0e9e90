#include "profile_writers.h"

#include <algorithm>
#include <cstdio>

namespace sim::profile {
namespace {

constexpr unsigned kProcess = 1;
constexpr unsigned kMaskedTrack = 1000;    // past every exception number and its sort index
constexpr unsigned kLatencyTracks = 2000;  // + the exception number

// Microseconds, as the format counts, to the cycle.
std::string micros(Cycle cycles) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", static_cast<double>(cycles) * 1e6 / static_cast<double>(kSystemClockHz));
  return text;
}

}  // namespace

ChromeTrace::ChromeTrace(std::ostream& out, const trace::CallTrace& trace, std::string program)
    : out_(out), trace_(trace) {
  out_ << "{\"displayTimeUnit\":\"ns\",\"otherData\":{\"producer\":" << jsonString(program)
       << ",\"clock\":\"" << kSystemClockHz << " Hz\"},\"traceEvents\":[\n";
  event("\"ph\":\"M\",\"pid\":1,\"name\":\"process_name\",\"args\":{\"name\":\"processor\"}");
  nameTrack(0, "thread mode", 0);
  nameTrack(kMaskedTrack, "interrupts masked", kMaskedTrack);
}

void ChromeTrace::event(const std::string& fields) {
  out_ << (first_ ? "" : ",\n") << '{' << fields << '}';
  first_ = false;
}

void ChromeTrace::nameTrack(unsigned track, std::string_view name, unsigned sortIndex) {
  if (std::find(tracks_.begin(), tracks_.end(), track) != tracks_.end()) return;
  tracks_.push_back(track);
  event("\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(track) + ",\"name\":\"thread_name\",\"args\":{\"name\":" +
        jsonString(name) + "}");
  event("\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(track) +
        ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":" + std::to_string(sortIndex) + "}");
}

// Calls are slices on the track they run on; an exception's frame, from its entry to the end
// of its return, is the interrupt's slice on its handler's track.
void ChromeTrace::onFrame(const trace::FrameSpan& span) {
  const trace::Function& function = trace_.functions()[span.function];
  event("\"ph\":\"X\",\"pid\":" + std::to_string(kProcess) + ",\"tid\":" + std::to_string(span.track) +
        ",\"name\":" + jsonString(function.name) + ",\"cat\":\"" + (function.exception ? "interrupt" : "call") +
        "\",\"ts\":" + micros(span.begin) + ",\"dur\":" + micros(span.end - span.begin) + ",\"args\":{\"cycles\":" +
        std::to_string(span.end - span.begin) + "}");
}

// Each interrupt's latency from pend to its handler's first instruction, on a track of its
// own under the handler's: it ends after the exception's slice begins (the entry's stacking
// is in both), and slices of one track must nest.
void ChromeTrace::onHandler(const HandlerEvent& event) {
  if (!event.entry) return;
  nameTrack(event.exception, std::string(event.name), 2 * event.exception);
  nameTrack(kLatencyTracks + event.exception, std::string(event.name) + " latency", 2 * event.exception + 1);
  const Cycle latency = event.latency();
  this->event("\"ph\":\"X\",\"pid\":1,\"tid\":" + std::to_string(kLatencyTracks + event.exception) +
              ",\"name\":\"latency\",\"cat\":\"latency\",\"ts\":" + micros(event.cycle + event.entryCycles - latency) +
              ",\"dur\":" + micros(latency) + ",\"args\":{\"cycles\":" + std::to_string(latency) + "}");
}

void ChromeTrace::onMask(bool masked, Cycle cycle) {
  if (masked) {
    maskedSince_ = cycle;
    return;
  }
  if (!maskedSince_) return;
  event("\"ph\":\"X\",\"pid\":1,\"tid\":" + std::to_string(kMaskedTrack) +
        ",\"name\":\"PRIMASK\",\"cat\":\"masked\",\"ts\":" + micros(*maskedSince_) + ",\"dur\":" +
        micros(cycle - *maskedSince_) + ",\"args\":{\"cycles\":" + std::to_string(cycle - *maskedSince_) + "}");
  maskedSince_.reset();
}

void ChromeTrace::finish(Cycle now) {
  if (maskedSince_) onMask(false, now);
  out_ << "\n]}\n";
}

}  // namespace sim::profile
