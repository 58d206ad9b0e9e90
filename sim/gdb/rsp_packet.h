// The framing of the GDB remote serial protocol: `$payload#checksum` packets, the `+`/`-`
// acknowledgements, the out-of-band interrupt byte, the `}` escape of binary data, and the hex
// encodings that most commands carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

struct Incoming {
  enum class Kind {
    Packet,       // a well-formed packet: payload as sent (binary data still escaped)
    Interrupt,    // the 0x03 byte outside a packet
    BadChecksum,  // a packet whose checksum did not match (the sender expects '-')
    Overlong,     // a packet longer than the reader accepts, thrown away
    Ack,
    Nack,
  };
  Kind kind;
  std::string payload;
};

// Splits the byte stream from the debugger into packets, whatever the read boundaries are.
// Bytes outside a packet other than '+', '-' and 0x03 are line noise and are dropped.
class PacketReader {
 public:
  explicit PacketReader(std::size_t maxPayload) : maxPayload_(maxPayload) {}
  void feed(std::string_view bytes, std::vector<Incoming>& out);

 private:
  enum class State { Idle, Payload, ChecksumHigh, ChecksumLow };
  void finish(char low, std::vector<Incoming>& out);

  std::size_t maxPayload_;
  State state_ = State::Idle;
  std::string payload_;
  std::uint8_t sum_ = 0;
  bool overlong_ = false;
  char high_ = 0;
};

// `$payload#xx`, with '$', '#', '}' and '*' escaped so that nothing reads as framing or a
// run-length marker.
std::string framePacket(std::string_view payload);
std::string escapeBinary(std::string_view data);
// Undoes `}` escapes; nullopt for a payload that ends inside an escape.
std::optional<std::string> unescapeBinary(std::string_view data);

std::string toHex(std::span<const std::uint8_t> bytes);
std::string toHex(std::string_view text);
std::optional<std::vector<std::uint8_t>> fromHex(std::string_view hex);
// A hex number as the protocol writes addresses and lengths; nullopt when empty, not hex, or
// wider than 64 bits.
std::optional<std::uint64_t> parseHexNumber(std::string_view hex);
// `value` as `bytes` little-endian bytes in hex, the order registers travel in.
std::string littleEndianHex(std::uint64_t value, unsigned bytes);
std::optional<std::uint64_t> parseLittleEndianHex(std::string_view hex);

}  // namespace sim::gdb
