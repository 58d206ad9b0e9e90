// Serial console: binding, raw output, the formatter and line input.
#include "utils/uartstdio.h"

#include <cstdarg>
#include <cstdint>

#include "platform/device.h"
#include "platform/rom.h"

namespace {

constexpr std::uint32_t kPortCount = 3;
constexpr std::uint32_t kNoPort = 0;
// Word length 8; the stop-bit and parity fields left at 0 give one stop bit and no parity.
constexpr std::uint32_t kFrame8N1 = UART_CONFIG_WLEN_8;

constexpr char kBackspace = '\b';
constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
constexpr char kEscape = '\x1b';
constexpr std::int32_t kReceiveDataMask = 0xFF;  // bits above are the receive error flags

constexpr char kErase[] = "\b \b";
constexpr char kLineEnd[] = "\r\n";  // leaves as CR CR LF through UARTwrite
constexpr char kErrorText[] = "ERROR";
constexpr char kSpace[] = " ";

constexpr std::uint32_t kNumberBufSize = 16;
constexpr std::uint32_t kSignBit = 0x80000000;
constexpr std::uint32_t kDecimal = 10;
constexpr std::uint32_t kHexadecimal = 16;
constexpr std::uint32_t kLowByte = 0xFF;

template <std::uint32_t N>
int writeText(const char (&text)[N]) {
  return UARTwrite(text, N - 1);
}

}  // namespace

// Private, but with plain symbol names (asm labels) for the map file and the debugger.
static std::uint32_t g_ui32Base asm("g_ui32Base") = kNoPort;
static const std::uint32_t g_ui32UARTBase[kPortCount] asm("g_ui32UARTBase") = {UART0_BASE, UART1_BASE, UART2_BASE};
static const std::uint32_t g_ui32UARTPeriph[kPortCount] asm("g_ui32UARTPeriph") = {
    SYSCTL_PERIPH_UART0, SYSCTL_PERIPH_UART1, SYSCTL_PERIPH_UART2};
static const char* const g_pcHex asm("g_pcHex") = "0123456789abcdef";

extern "C" void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud,
                                std::uint32_t ui32SrcClock) {
  if (ui32PortNum >= kPortCount) return;
  if (!ROM_SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum])) return;
  g_ui32Base = g_ui32UARTBase[ui32PortNum];
  ROM_SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
  ROM_UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud, kFrame8N1);
  ROM_UARTEnable(g_ui32Base);
}

// With no port bound the bytes are dropped: base 0 is no device.
extern "C" int UARTwrite(const char* pcBuf, std::uint32_t ui32Len) {
  const std::uint32_t ui32Base = g_ui32Base;
  if (ui32Base != kNoPort) {
    for (std::uint32_t i = 0; i < ui32Len; ++i) {
      if (pcBuf[i] == kLineFeed) ROM_UARTCharPut(ui32Base, kCarriageReturn);
      ROM_UARTCharPut(ui32Base, static_cast<unsigned char>(pcBuf[i]));
    }
  }
  return static_cast<int>(ui32Len);
}

static std::uint32_t stringLength(const char* pcString) {
  std::uint32_t ui32Len = 0;
  while (pcString[ui32Len] != '\0') ++ui32Len;
  return ui32Len;
}

// The number helpers are forced inline so that the number buffer lives in UARTvprintf's own
// frame and the print chain stays three frames deep: it runs inside the half-second interrupt
// on top of the foreground, all on the one 256-byte stack.

// A field can outgrow the buffer (up to 14 fill bytes, a sign and 10 digits): rather than
// write past it, a full buffer goes out and filling starts again at its front, so the field
// still leaves whole and in order, only in more than one write.
[[gnu::always_inline]] inline static void numberPut(char* pcBuf, std::uint32_t& ui32Pos,
                                                    char cChar) {
  if (ui32Pos == kNumberBufSize) {
    UARTwrite(pcBuf, ui32Pos);
    ui32Pos = 0;
  }
  pcBuf[ui32Pos++] = cChar;
}

// Width arithmetic wraps as unsigned on purpose: a width below the number's length gives a
// huge count and hence no fill.
[[gnu::always_inline]] inline static void writeNumber(std::uint32_t ui32Value, char cConversion,
                                                      std::uint32_t ui32Count, char cFill) {
  const bool bHex = cConversion == 'x' || cConversion == 'X' || cConversion == 'p';
  const bool bSigned = cConversion == 'd' || cConversion == 'i';
  const std::uint32_t ui32Base = bHex ? kHexadecimal : kDecimal;
  char pcBuf[kNumberBufSize];
  std::uint32_t ui32Pos = 0;
  std::uint32_t ui32Neg = 0;
  if (bSigned && (ui32Value & kSignBit) != 0) {
    ui32Neg = 1;
    ui32Value = 0u - ui32Value;
  }
  std::uint32_t ui32Idx = 1;
  while (ui32Idx * ui32Base <= ui32Value && (ui32Idx * ui32Base) / ui32Base == ui32Idx) {
    ui32Idx *= ui32Base;
    --ui32Count;
  }
  if (ui32Neg != 0) {
    --ui32Count;
    if (cFill == '0') {
      numberPut(pcBuf, ui32Pos, '-');
      ui32Neg = 0;
    }
  }
  if (ui32Count > 1 && ui32Count < kNumberBufSize) {
    for (--ui32Count; ui32Count != 0; --ui32Count) numberPut(pcBuf, ui32Pos, cFill);
  }
  if (ui32Neg != 0) numberPut(pcBuf, ui32Pos, '-');
  for (; ui32Idx != 0; ui32Idx /= ui32Base)
    numberPut(pcBuf, ui32Pos, g_pcHex[(ui32Value / ui32Idx) % ui32Base]);
  UARTwrite(pcBuf, ui32Pos);
}

static void writeString(const char* pcString, std::uint32_t ui32Count) {
  const std::uint32_t ui32Len = stringLength(pcString);
  UARTwrite(pcString, ui32Len);
  if (ui32Count <= ui32Len) return;
  for (ui32Count -= ui32Len; ui32Count != 0; --ui32Count) writeText(kSpace);
}

static std::uint32_t literalLength(const char* pcString) {
  std::uint32_t ui32Len = 0;
  while (pcString[ui32Len] != '%' && pcString[ui32Len] != '\0') ++ui32Len;
  return ui32Len;
}

// Reads the width digits after a '%'; gives the position of the first other byte.
static const char* readWidth(const char* pcString, std::uint32_t& ui32Count, char& cFill) {
  ui32Count = 0;
  cFill = ' ';
  for (; *pcString >= '0' && *pcString <= '9'; ++pcString) {
    if (*pcString == '0' && ui32Count == 0) cFill = '0';
    ui32Count = ui32Count * kDecimal + static_cast<std::uint32_t>(*pcString - '0');
  }
  return pcString;
}

extern "C" void UARTprintf(const char* pcString, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcString);
  UARTvprintf(pcString, vaArgP);
  va_end(vaArgP);
}

extern "C" void UARTvprintf(const char* pcString, va_list vaArgP) {
  while (*pcString != '\0') {
    const std::uint32_t ui32Run = literalLength(pcString);
    if (ui32Run != 0) UARTwrite(pcString, ui32Run);
    pcString += ui32Run;
    if (*pcString == '\0') return;

    std::uint32_t ui32Count;
    char cFill;
    pcString = readWidth(pcString + 1, ui32Count, cFill);
    switch (*pcString) {
      case '\0':
        writeText(kErrorText);
        return;
      case 'c': {
        const char cChar = static_cast<char>(va_arg(vaArgP, std::uint32_t) & kLowByte);
        UARTwrite(&cChar, 1);
        break;
      }
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'p':
        writeNumber(va_arg(vaArgP, std::uint32_t), *pcString, ui32Count, cFill);
        break;
      case 's':
        writeString(va_arg(vaArgP, const char*), ui32Count);
        break;
      case '%':
        UARTwrite(pcString, 1);
        break;
      default:
        writeText(kErrorText);
        break;
    }
    ++pcString;
  }
}

extern "C" int UARTgets(char* pcBuf, std::uint32_t ui32Len) {
  static std::int8_t bLastWasCR asm("bLastWasCR") = 0;
  if (ui32Len == 0) return 0;
  const std::uint32_t ui32Base = g_ui32Base;
  if (ui32Base == kNoPort) {
    pcBuf[0] = '\0';
    return 0;
  }
  const std::uint32_t ui32Capacity = ui32Len - 1;
  std::uint32_t ui32Count = 0;
  for (;;) {
    const char cChar = static_cast<char>(ROM_UARTCharGet(ui32Base) & kReceiveDataMask);
    if (cChar == kBackspace) {
      if (ui32Count != 0) {
        writeText(kErase);
        --ui32Count;
      }
      continue;
    }
    // The LF of a CR LF pair, arriving after the CR already ended the line.
    if (cChar == kLineFeed && bLastWasCR != 0) {
      bLastWasCR = 0;
      continue;
    }
    if (cChar == kCarriageReturn) {
      bLastWasCR = 1;
      break;
    }
    if (cChar == kLineFeed || cChar == kEscape) break;
    if (ui32Count < ui32Capacity) {
      pcBuf[ui32Count++] = cChar;
      ROM_UARTCharPut(ui32Base, static_cast<unsigned char>(cChar));
    }
  }
  pcBuf[ui32Count] = '\0';
  writeText(kLineEnd);
  return static_cast<int>(ui32Count);
}
