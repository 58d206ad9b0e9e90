#include "rsp_packet.h"

#include <cstdio>

namespace sim::gdb {
namespace {

constexpr char kStart = '$', kEnd = '#', kEscape = '}', kRunLength = '*';
constexpr char kAck = '+', kNack = '-', kInterrupt = 0x03;
constexpr std::uint8_t kEscapeXor = 0x20;
constexpr char kDigits[] = "0123456789abcdef";

std::optional<unsigned> hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool needsEscape(char c) { return c == kStart || c == kEnd || c == kEscape || c == kRunLength; }

}  // namespace

void PacketReader::feed(std::string_view bytes, std::vector<Incoming>& out) {
  for (const char c : bytes) {
    switch (state_) {
      case State::Idle:
        if (c == kStart) {
          state_ = State::Payload;
          payload_.clear();
          sum_ = 0;
          overlong_ = false;
        } else if (c == kInterrupt) {
          out.push_back({Incoming::Kind::Interrupt, {}});
        } else if (c == kAck) {
          out.push_back({Incoming::Kind::Ack, {}});
        } else if (c == kNack) {
          out.push_back({Incoming::Kind::Nack, {}});
        }
        break;
      case State::Payload:
        if (c == kEnd) {
          state_ = State::ChecksumHigh;
        } else if (c == kStart) {
          // A packet restarted before its end: the debugger gave up on the broken one.
          payload_.clear();
          sum_ = 0;
          overlong_ = false;
        } else {
          sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
          if (payload_.size() < maxPayload_) {
            payload_.push_back(c);
          } else {
            overlong_ = true;
          }
        }
        break;
      case State::ChecksumHigh:
        high_ = c;
        state_ = State::ChecksumLow;
        break;
      case State::ChecksumLow:
        finish(c, out);
        state_ = State::Idle;
        break;
    }
  }
}

void PacketReader::finish(char low, std::vector<Incoming>& out) {
  const auto high = hexDigit(high_);
  const auto lowDigit = hexDigit(low);
  if (!high || !lowDigit || ((*high << 4) | *lowDigit) != sum_) {
    out.push_back({Incoming::Kind::BadChecksum, {}});
  } else if (overlong_) {
    out.push_back({Incoming::Kind::Overlong, {}});
  } else {
    out.push_back({Incoming::Kind::Packet, std::move(payload_)});
  }
  payload_.clear();
}

std::string escapeBinary(std::string_view data) {
  std::string escaped;
  escaped.reserve(data.size());
  for (const char c : data) {
    if (needsEscape(c)) {
      escaped.push_back(kEscape);
      escaped.push_back(static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor));
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::optional<std::string> unescapeBinary(std::string_view data) {
  std::string plain;
  plain.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      plain.push_back(data[i]);
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    plain.push_back(static_cast<char>(static_cast<std::uint8_t>(data[i]) ^ kEscapeXor));
  }
  return plain;
}

std::string framePacket(std::string_view payload) {
  const std::string body = escapeBinary(payload);
  std::uint8_t sum = 0;
  for (const char c : body) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  std::string packet;
  packet.reserve(body.size() + 4);
  packet.push_back(kStart);
  packet += body;
  packet.push_back(kEnd);
  packet.push_back(kDigits[sum >> 4]);
  packet.push_back(kDigits[sum & 0xF]);
  return packet;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0xF]);
  }
  return hex;
}

std::string toHex(std::string_view text) {
  return toHex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto high = hexDigit(hex[i]);
    const auto low = hexDigit(hex[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((*high << 4) | *low));
  }
  return bytes;
}

std::optional<std::uint64_t> parseHexNumber(std::string_view hex) {
  constexpr std::size_t kMaxDigits = 16;
  if (hex.empty() || hex.size() > kMaxDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : hex) {
    const auto digit = hexDigit(c);
    if (!digit) return std::nullopt;
    value = value << 4 | *digit;
  }
  return value;
}

std::string littleEndianHex(std::uint64_t value, unsigned bytes) {
  std::vector<std::uint8_t> raw(bytes);
  for (unsigned i = 0; i < bytes; ++i) raw[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return toHex(raw);
}

std::optional<std::uint64_t> parseLittleEndianHex(std::string_view hex) {
  const auto raw = fromHex(hex);
  if (!raw || raw->empty() || raw->size() > sizeof(std::uint64_t)) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = raw->size(); i-- > 0;) value = value << 8 | (*raw)[i];
  return value;
}

}  // namespace sim::gdb
