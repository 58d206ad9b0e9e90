#include <map>

#include "profile_writers.h"

namespace sim::profile {

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr const char* kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void writeSpeedscope(std::ostream& out, const ProfileSource& source) {
  const trace::CallTrace& trace = source.trace;
  const auto& nodes = trace.nodes();
  std::map<trace::FunctionId, unsigned> frames;  // function → frame index
  std::vector<trace::FunctionId> order;
  auto frameOf = [&](trace::FunctionId function) {
    const auto [it, added] = frames.try_emplace(function, static_cast<unsigned>(order.size()));
    if (added) order.push_back(function);
    return it->second;
  };
  std::string samples, weights;
  for (trace::NodeId id = 0; id < nodes.size(); ++id) {
    if (nodes[id].self == 0) continue;
    std::vector<unsigned> stack;
    for (trace::NodeId n = id; n != trace::kNoNode && n != 0; n = nodes[n].parent) stack.push_back(frameOf(nodes[n].function));
    if (stack.empty()) stack.push_back(frameOf(nodes[0].function));
    std::string sample = "[";
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) sample += (it == stack.rbegin() ? "" : ",") + std::to_string(*it);
    samples += (samples.empty() ? "" : ",") + sample + "]";
    weights += (weights.empty() ? "" : ",") + std::to_string(nodes[id].self);
  }
  out << "{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\",\"exporter\":"
      << jsonString(source.program) << ",\"name\":" << jsonString(source.image) << ",\"activeProfileIndex\":0,"
      << "\"shared\":{\"frames\":[";
  for (std::size_t i = 0; i < order.size(); ++i) {
    const trace::Function& function = trace.functions()[order[i]];
    out << (i == 0 ? "" : ",") << "{\"name\":" << jsonString(function.name);
    if (const auto line = function.address != 0 ? source.info.lineAt(function.address) : std::nullopt)
      out << ",\"file\":" << jsonString(source.info.files()[line->file]) << ",\"line\":" << line->line;
    out << '}';
  }
  out << "]},\"profiles\":[{\"type\":\"sampled\",\"name\":\"cycles\",\"unit\":\"none\",\"startValue\":0,"
      << "\"endValue\":" << trace.total() << ",\"samples\":[" << samples << "],\"weights\":[" << weights << "]}]}\n";
}

}  // namespace sim::profile
