#include "sim/text.h"

#include <cstdio>

namespace common {
namespace {

constexpr std::size_t kQuoteLimit = 40;

void escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c != '\n' && (byte < 0x20 || byte >= 0x7F)) {
      escape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string quote(std::string_view text) {
  const bool cut = text.size() > kQuoteLimit;
  std::string out = "'" + printable(text.substr(0, kQuoteLimit));
  if (cut) out += "...";
  return out + "'";
}

void report(std::string_view message) {
  std::fprintf(stderr, "pendravine-sim: %s\n", printable(message).c_str());
}

}  // namespace common
