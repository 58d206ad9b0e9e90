// Console line input: editing, echo, the three line ends and the pairing of CR with the LF that
// follows it. The pairing flag lasts for the process, so each test first puts it in the state
// it needs, by the same input a terminal would send.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace {

using namespace std::string_literals;

constexpr char kGuard = '\x5a';         // fills the buffer before each call
constexpr std::size_t kGuardBytes = 4;  // beyond the length given: must never change

struct Line {
  int result;
  std::vector<char> buffer;  // the ui32Len bytes handed to UARTgets
  std::string echo;          // bytes sent during the call

  // The stored characters, as far as the terminator that must follow them.
  std::string text() const {
    EXPECT_GE(result, 0);
    EXPECT_LT(static_cast<std::size_t>(result), buffer.size());
    if (result < 0 || static_cast<std::size_t>(result) >= buffer.size()) return {};
    EXPECT_EQ(buffer[static_cast<std::size_t>(result)], '\0') << "no terminator after the line";
    return std::string(buffer.data(), static_cast<std::size_t>(result));
  }
};

std::vector<std::int32_t> words(const std::string& keys) {
  std::vector<std::int32_t> received;
  for (char key : keys) received.push_back(static_cast<unsigned char>(key));
  return received;
}

class console_input : public BoundConsole {
 protected:
  Line readWords(const std::vector<std::int32_t>& received, std::uint32_t length = 16) {
    platform_.scriptReceive(received);
    takeSent();
    platform_.clearCalls();
    std::vector<char> storage(length + kGuardBytes, kGuard);
    const int result = UARTgets(storage.data(), length);
    EXPECT_EQ(platform_.callsNamed("ROM_UARTCharGet").size(), received.size())
        << "the line should end exactly at the last key";
    EXPECT_EQ(std::string(storage.end() - kGuardBytes, storage.end()),
              std::string(kGuardBytes, kGuard))
        << "written beyond the buffer";
    storage.resize(length);
    return {result, storage, takeSent()};
  }
  Line readLine(const std::string& keys, std::uint32_t length = 16) {
    return readWords(words(keys), length);
  }

  // A line that ends on CR leaves the flag set whatever it was; its swallowed LF clears it.
  void afterCrLine() { ASSERT_EQ(readLine("\r").result, 0); }
  void afterLfLine() {
    afterCrLine();
    ASSERT_EQ(readLine("\n\x1b").result, 0);
  }
};

TEST_F(console_input, BackspaceErasesTheLastCharacter) {
  const Line line = readLine("ab\bc\r");
  EXPECT_EQ(line.result, 2);
  EXPECT_EQ(line.text(), "ac");
  EXPECT_EQ(line.echo, "ab\b \bc\r\r\n");
}

TEST_F(console_input, CarriageReturnOnAnEmptyLine) {
  const Line line = readLine("\r");
  EXPECT_EQ(line.text(), "");
  EXPECT_EQ(line.echo, "\r\r\n");
}

TEST_F(console_input, TheKeyThatEndsTheLineIsNeitherStoredNorEchoed) {
  afterLfLine();
  for (const char* end : {"\r", "\n", "\x1b"}) {
    SCOPED_TRACE("line end "s + (end[0] == '\x1b' ? "ESC" : end[0] == '\r' ? "CR" : "LF"));
    const Line line = readLine("hi"s + end);
    EXPECT_EQ(line.text(), "hi");
    EXPECT_EQ(line.echo, "hi\r\r\n");
    afterLfLine();
  }
}

enum class Start { AfterCrLine, AfterLfLine };

struct PairingCase {
  const char* name;
  Start start;
  std::vector<std::pair<std::string, std::string>> lines;  // keys of one call, line it gives
};

TEST_F(console_input, CrLfPairingOverConsecutiveLines) {
  const std::vector<PairingCase> cases = {
      {"CR LF terminal", Start::AfterLfLine, {{"abc\r", "abc"}, {"\nde\r", "de"}}},
      {"CR alone keeps the flag",
       Start::AfterLfLine,
       {{"a\r", "a"}, {"\r", ""}, {"b\r", "b"}, {"\nc\x1b", "c"}}},
      {"LF alone never sets it", Start::AfterLfLine, {{"a\n", "a"}, {"\n", ""}, {"b\n", "b"}}},
      {"later LF swallowed mid-line", Start::AfterCrLine, {{"xy\nz\r", "xyz"}}},
      {"only one LF swallowed", Start::AfterCrLine, {{"\n\n", ""}, {"\n", ""}}},
      {"backspace keeps the flag", Start::AfterCrLine, {{"a\b\nb\n", "b"}}},
      {"ESC keeps a set flag", Start::AfterCrLine, {{"ab\x1b", "ab"}, {"\nc\r", "c"}}},
      {"ESC keeps a clear flag", Start::AfterLfLine, {{"ab\x1b", "ab"}, {"\n", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.start == Start::AfterCrLine)
      afterCrLine();
    else
      afterLfLine();
    for (const auto& [keys, expected] : c.lines) {
      const Line line = readLine(keys);
      EXPECT_EQ(line.text(), expected);
      EXPECT_EQ(line.echo.find('\n'), line.echo.size() - 1) << "a received LF was echoed";
    }
  }
}

TEST_F(console_input, BufferOfOneByteHoldsOnlyTheTerminator) {
  const Line line = readLine("abc\r", 1);
  EXPECT_EQ(line.result, 0);
  EXPECT_EQ(line.buffer[0], '\0');
  EXPECT_EQ(line.echo, "\r\r\n");
}

TEST_F(console_input, FullBufferDropsSilentlyAndBackspaceFreesAPlace) {
  const Line line = readLine("abc\bd\r", 3);
  EXPECT_EQ(line.text(), "ad");
  EXPECT_EQ(line.echo, "ab\b \bd\r\r\n");
}

TEST_F(console_input, BackspaceOnAnEmptyLineSendsNothing) {
  const Line line = readLine("\b\ba\r");
  EXPECT_EQ(line.text(), "a");
  EXPECT_EQ(line.echo, "a\r\r\n");
}

TEST_F(console_input, BytesAfterTheTerminatorAreLeftAsTheyWere) {
  const Line line = readLine("abc\b\r", 8);
  EXPECT_EQ(line.text(), "ab");
  EXPECT_EQ(std::string(line.buffer.begin() + 3, line.buffer.end()), std::string(5, kGuard));
}

TEST_F(console_input, EveryOtherByteIsStoredAndEchoedUnchanged) {
  // Bits above the data byte are the UART's receive error flags: the byte still counts.
  for (std::int32_t received : {0xE9, 0x7F, 0x00, 0x80, 0xFF, 0x100, 0x461, 0xF20}) {
    SCOPED_TRACE("received word " + std::to_string(received));
    const char data = static_cast<char>(received & 0xFF);
    const Line line = readWords({received, '\r'});
    EXPECT_EQ(line.result, 1);
    EXPECT_EQ(line.buffer[0], data);
    EXPECT_EQ(line.buffer[1], '\0');
    EXPECT_EQ(line.echo, std::string(1, data) + "\r\r\n");
  }
}

TEST_F(console_input, ControlKeysWithErrorFlagsStillAct) {
  afterLfLine();
  const Line line = readWords({'a', 'b', 0x408, 0x80D});
  EXPECT_EQ(line.text(), "a");
  EXPECT_EQ(line.echo, "ab\b \b\r\r\n");
  EXPECT_EQ(readWords({0x40A, 'c', 0x41B}).text(), "c") << "the CR with error flags set the flag";
}

TEST_F(console_input, NoRoomEvenForTheTerminatorWritesAndReadsNothing) {
  platform_.scriptReceive(words("a\r"));
  char untouched = kGuard;
  EXPECT_EQ(UARTgets(&untouched, 0), 0);
  EXPECT_EQ(untouched, kGuard);
  EXPECT_EQ(platform_.calls(), std::vector<fake::Call>{}) << fake::describe(platform_.calls());
}

}  // namespace
