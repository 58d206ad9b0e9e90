#include "rsp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim::gdb {
namespace {

using Kind = Incoming::Kind;

struct Event {
  Kind kind;
  std::string payload;
  bool operator==(const Event&) const = default;
};

std::vector<Event> read(std::string_view stream, std::size_t chunk, std::size_t maxPayload = 64) {
  PacketReader reader(maxPayload);
  std::vector<Incoming> out;
  for (std::size_t i = 0; i < stream.size(); i += chunk) reader.feed(stream.substr(i, chunk), out);
  std::vector<Event> events;
  for (Incoming& item : out) events.push_back({item.kind, std::move(item.payload)});
  return events;
}

struct StreamCase {
  const char* what;
  std::string stream;
  std::vector<Event> expected;
};

class PacketStream : public testing::TestWithParam<StreamCase> {};

// Every stream is also fed one byte at a time: TCP may cut anywhere.
TEST_P(PacketStream, YieldsTheSameEventsHoweverTheBytesArrive) {
  const StreamCase& c = GetParam();
  EXPECT_EQ(read(c.stream, c.stream.size()), c.expected) << c.what;
  EXPECT_EQ(read(c.stream, 1), c.expected) << c.what;
  EXPECT_EQ(read(c.stream, 3), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PacketStream,
    testing::Values(
        StreamCase{"plain packet", "$g#67", {{Kind::Packet, "g"}}},
        StreamCase{"upper-case checksum digits", "$qC#B4", {{Kind::Packet, "qC"}}},
        StreamCase{"empty packet", "$#00", {{Kind::Packet, ""}}},
        StreamCase{"acks around a packet", "+$?#3f-", {{Kind::Ack, ""}, {Kind::Packet, "?"}, {Kind::Nack, ""}}},
        StreamCase{"wrong checksum", "$g#68$g#67", {{Kind::BadChecksum, ""}, {Kind::Packet, "g"}}},
        StreamCase{"checksum not hex", "$g#6z", {{Kind::BadChecksum, ""}}},
        StreamCase{"interrupt outside a packet", std::string("\x03", 1), {{Kind::Interrupt, ""}}},
        StreamCase{"0x03 inside binary data is data", std::string("$X0,1:\x03#22"),
                   {{Kind::Packet, std::string("X0,1:\x03")}}},
        StreamCase{"line noise before a packet is dropped", "xyz\r\n$g#67", {{Kind::Packet, "g"}}},
        StreamCase{"a restarted packet drops the broken start", "$m0,4$g#67", {{Kind::Packet, "g"}}},
        StreamCase{"escaped bytes stay escaped", "$X0,1:}]#f9", {{Kind::Packet, "X0,1:}]"}}},
        StreamCase{"two packets back to back", "$g#67$?#3f", {{Kind::Packet, "g"}, {Kind::Packet, "?"}}}));

TEST(PacketReader, DropsAnOverlongPacketButStaysInStep) {
  const std::string big(100, 'a');
  const std::string stream = framePacket(big) + "$g#67";
  EXPECT_EQ(read(stream, 7, 16), (std::vector<Event>{{Kind::Overlong, ""}, {Kind::Packet, "g"}}));
}

TEST(FramePacket, EscapesFramingBytesAndSumsTheEscapedForm) {
  EXPECT_EQ(framePacket("OK"), "$OK#9a");
  // '#' (0x23) goes as '}' 0x03, '*' as '}' 0x0a; the checksum covers what is sent.
  EXPECT_EQ(framePacket("a#b*"), std::string("$a}\x03" "b}\x0a#") + "ca");
}

TEST(FramePacket, EveryByteValueSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  const auto events = read(framePacket(all), 5, 1024);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].kind, Kind::Packet);
  EXPECT_EQ(unescapeBinary(events[0].payload), all);
}

TEST(UnescapeBinary, RefusesADanglingEscape) {
  EXPECT_EQ(unescapeBinary("ab}"), std::nullopt);
  EXPECT_EQ(unescapeBinary("}]}\x04"), std::string("}$", 2));
}

TEST(Hex, DecodesOnlyWellFormedText) {
  EXPECT_EQ(fromHex("00ff7F"), (std::vector<std::uint8_t>{0x00, 0xFF, 0x7F}));
  EXPECT_EQ(fromHex("abc"), std::nullopt);
  EXPECT_EQ(fromHex("0g"), std::nullopt);
  EXPECT_EQ(fromHex(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(toHex(std::string_view("reset")), "7265736574");
}

TEST(Hex, NumbersHaveBounds) {
  EXPECT_EQ(parseHexNumber("20000100"), 0x20000100u);
  EXPECT_EQ(parseHexNumber("ffffffffffffffff"), ~std::uint64_t{0});
  EXPECT_EQ(parseHexNumber("1ffffffffffffffff"), std::nullopt);
  EXPECT_EQ(parseHexNumber(""), std::nullopt);
  EXPECT_EQ(parseHexNumber("-1"), std::nullopt);
}

TEST(Hex, RegistersTravelLittleEndian) {
  EXPECT_EQ(littleEndianHex(0x01000000, 4), "00000001");
  EXPECT_EQ(littleEndianHex(0x1122334455667788ull, 8), "8877665544332211");
  EXPECT_EQ(parseLittleEndianHex("a00f0000"), 0xFA0u);
  EXPECT_EQ(parseLittleEndianHex(""), std::nullopt);
  EXPECT_EQ(parseLittleEndianHex("001122334455667788"), std::nullopt);
}

}  // namespace
}  // namespace sim::gdb
