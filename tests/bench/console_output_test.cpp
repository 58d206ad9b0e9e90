// Console output: UART binding, raw writes with line-end translation and the formatter, judged
// by the bytes handed to the UART and by the recorded ROM calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "console_fixture.h"

namespace {

using namespace std::string_literals;

// Suite names carry the module's name in lower case so that `ctest -R console` selects them.
using console_output = BoundConsole;
using console_config = BoundConsole;

using Arg = std::variant<std::int32_t, std::uint32_t, const char*>;

struct FormatCase {
  const char* format;
  std::vector<Arg> args;
  std::string expected;
};

void printWith(const char* format, const std::vector<Arg>& args) {
  switch (args.size()) {
    case 0:
      UARTprintf(format);
      return;
    case 1:
      std::visit([format](auto a) { UARTprintf(format, a); }, args[0]);
      return;
    case 2:
      std::visit([format](auto a, auto b) { UARTprintf(format, a, b); }, args[0], args[1]);
      return;
    default:
      throw std::invalid_argument("printWith takes at most two arguments");
  }
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

constexpr std::int32_t kMostNegative = std::numeric_limits<std::int32_t>::min();

const std::vector<FormatCase> kFormatCases = {
    {"%5d", {-42}, "  -42"},
    {"%05d", {-42}, "-0042"},
    {"%03d", {-5}, "-05"},
    {"%02d", {-5}, "-5"},
    {"%3d", {-42}, "-42"},
    {"%x", {255}, "ff"},
    {"%X", {255}, "ff"},
    {"%0X", {0xFA0}, "fa0"},
    {"%p", {0x20000100}, "20000100"},
    {"%08x", {0xFA0}, "00000fa0"},
    {"%4x", {255}, "  ff"},
    {"%x", {0}, "0"},
    {"%d", {0}, "0"},
    {"%d", {kMostNegative}, "-2147483648"},
    {"%12d", {kMostNegative}, " -2147483648"},
    {"%i", {-1}, "-1"},
    {"%u", {0xFFFFFFFFu}, "4294967295"},
    {"%u", {-1}, "4294967295"},
    {"%x", {0xFFFFFFFFu}, "ffffffff"},
    {"%u", {4000000000u}, "4000000000"},
    {"%15d", {5}, spaces(14) + "5"},
    {"%16d", {5}, "5"},
    {"%16d", {-5}, spaces(14) + "-5"},
    {"%016d", {-5}, "-000000000000005"},
    {"%20d", {42}, "42"},
    {"%005d", {7}, "00007"},
    {"%00d", {7}, "7"},
    {"%4294967298d", {5}, " 5"},     // the width wraps modulo 2^32 to 2
    {"%05d|%d", {1, 2}, "00001|2"},  // width and fill end with their conversion
    {"%10s]", {"abc"}, "abc" + spaces(7) + "]"},
    {"%010s]", {"ab"}, "ab" + spaces(8) + "]"},
    {"%2s", {"abc"}, "abc"},
    {"%3s]", {""}, spaces(3) + "]"},
    {"%s", {"50%"}, "50%"},
    {"%3c]", {0x41}, "A]"},
    {"%c", {0x141}, "A"},
    {"%c", {0x0A}, "\r\n"},
    {"%c", {0x100}, "\0"s},
    {"100%%", {}, "100%"},
    {"%5%", {}, "%"},
    {"%ld", {7}, "ERRORd"},
    {"%.2d", {5}, "ERROR2d"},
    {"%-5d,%d", {42, 43}, "ERROR5d,42"},
    {"%q%%", {}, "ERROR%"},
    {"abc%", {}, "abcERROR"},
    {"abc%12", {}, "abcERROR"},
    {"", {}, ""},
    {"a\nb", {}, "a\r\nb"},
    {"%s", {"x\ny"}, "x\r\ny"},
    {"\x1b[2JPendravine\n", {}, "\x1b[2JPendravine\r\n"},
    {"\rT1: %i  T2: %i", {4000, 3999}, "\rT1: 4000  T2: 3999"},
    {"\x1b[2J\x1b[HPendravine\n", {}, "\x1b[2J\x1b[HPendravine\r\n"},
    {"\rT1: %i  T2: %i\x1b[K", {4000, 3999}, "\rT1: 4000  T2: 3999\x1b[K"},
};

TEST_F(console_output, FormatsGiveTheseBytesOnTheWire) {
  for (const auto& row : kFormatCases) {
    SCOPED_TRACE("format \""s + row.format + "\"");
    platform_.clearCalls();
    printWith(row.format, row.args);
    EXPECT_EQ(takeSent(), row.expected);
    // Nothing but byte writes, and an empty output leaves the UART untouched.
    EXPECT_EQ(platform_.calls().size(), row.expected.size());
    EXPECT_EQ(platform_.callsNamed("ROM_UARTCharPut").size(), row.expected.size());
  }
}

// A number field as the width and fill rules define it: fill only when the width exceeds the
// text by 1 to 14 bytes; zero fill goes after the minus sign, space fill before it.
std::string referenceField(const std::string& text, std::uint32_t width, bool zeroFill) {
  if (width <= text.size() || width - text.size() > 14) return text;
  const std::size_t pad = width - text.size();
  if (!zeroFill) return spaces(pad) + text;
  if (text[0] == '-') return "-" + std::string(pad, '0') + text.substr(1);
  return std::string(pad, '0') + text;
}

TEST_F(console_output, FieldsLongerThanTheNumberBufferComeOutWhole) {
  UARTprintf("%24u", 4000000000u);
  EXPECT_EQ(takeSent(), spaces(14) + "4000000000");
  UARTprintf("%025d", kMostNegative);
  EXPECT_EQ(takeSent(), "-" + std::string(14, '0') + "2147483648");

  struct Value {
    char conversion;
    std::uint32_t word;
    std::string text;
  };
  const std::vector<Value> values = {
      {'u', 4000000000u, "4000000000"},  {'u', 0xFFFFFFFFu, "4294967295"},
      {'d', 0x80000000u, "-2147483648"}, {'i', 0xFFFFFFFFu, "-1"},
      {'x', 0xFFFFFFFFu, "ffffffff"},    {'d', 5, "5"}};
  for (const auto& value : values) {
    for (std::uint32_t width = 0; width <= 40; ++width) {
      for (bool zeroFill : {false, true}) {
        const std::string format = "%"s + (zeroFill ? "0" : "") +
                                   (width > 0 ? std::to_string(width) : "") + value.conversion;
        SCOPED_TRACE(format + " of " + value.text);
        UARTprintf(format.c_str(), value.word);
        EXPECT_EQ(takeSent(), referenceField(value.text, width, zeroFill));
      }
    }
  }
}

TEST_F(console_output, WriteSendsCrBeforeEveryLfAndGivesTheLengthTaken) {
  struct WriteCase {
    std::string bytes;
    std::uint32_t length;
    std::string expected;
  };
  const std::vector<WriteCase> cases = {
      {"ab\ncd\r\n", 7, "ab\r\ncd\r\r\n"},
      {"a\0b\n"s, 4, "a\0b\r\n"s},  // NUL bytes pass unchanged
      {"\n\n", 2, "\r\n\r\n"},
      {"abc\n", 2, "ab"},  // exactly the length given, not up to a terminator
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    platform_.clearCalls();
    EXPECT_EQ(UARTwrite(c.bytes.data(), c.length), static_cast<int>(c.length));
    EXPECT_EQ(takeSent(), c.expected);
    EXPECT_EQ(platform_.calls().size(), c.expected.size());
  }
}

fake::Call call(std::string name, std::vector<std::uint32_t> args) {
  return {std::move(name), std::move(args)};
}

TEST_F(console_config, BindsEachPresentPortInOrderWithClockBeforeBaud) {
  struct Port {
    std::uint32_t number, base, periph;
  };
  for (const Port& port : {Port{0, 0x4000C000, 0xF0001800}, Port{1, 0x4000D000, 0xF0001801},
                           Port{2, 0x4000E000, 0xF0001802}}) {
    SCOPED_TRACE("port " + std::to_string(port.number));
    platform_.clearCalls();
    UARTStdioConfig(port.number, 9600, 50000000);
    const std::vector<fake::Call> expected = {
        call("ROM_SysCtlPeripheralPresent", {port.periph}),
        call("ROM_SysCtlPeripheralEnable", {port.periph}),
        call("ROM_UARTConfigSetExpClk", {port.base, 50000000, 9600, 0x60}),
        call("ROM_UARTEnable", {port.base}),
    };
    EXPECT_EQ(platform_.calls(), expected) << fake::describe(platform_.calls());
  }
}

TEST_F(console_config, PortTwoAtTheClockRateMovesOutputThere) {
  UARTStdioConfig(2, 115200, 16000000);
  EXPECT_EQ(platform_.callsNamed("ROM_UARTConfigSetExpClk"),
            std::vector<fake::Call>{
                call("ROM_UARTConfigSetExpClk", {0x4000E000, 16000000, 115200, 0x60})});
  UARTprintf("T%d\n", 2);
  EXPECT_EQ(platform_.transmitted(0x4000E000), "T2\r\n");
  EXPECT_EQ(platform_.transmitted(UART0_BASE), "");
}

TEST_F(console_config, AbsentUartIsOnlyAskedAboutAndTheConsoleStays) {
  platform_.setPeripheralPresent(SYSCTL_PERIPH_UART1, false);
  UARTStdioConfig(1, kBaud, kUartClockHz);
  EXPECT_EQ(platform_.calls(),
            std::vector<fake::Call>{call("ROM_SysCtlPeripheralPresent", {0xF0001801})});
  UARTprintf("still here");
  EXPECT_EQ(takeSent(), "still here");
}

TEST_F(console_config, PortNumbersAboveTwoAreRefusedWithoutAnyCall) {
  for (std::uint32_t port : {3u, 4u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("port " + std::to_string(port));
    UARTStdioConfig(port, kBaud, kUartClockHz);
    EXPECT_EQ(platform_.calls(), std::vector<fake::Call>{}) << fake::describe(platform_.calls());
  }
  UARTprintf("x");
  EXPECT_EQ(takeSent(), "x");
}

}  // namespace
