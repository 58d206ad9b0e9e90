// Serial console on one of UART0-2: polled, unbuffered output with LF sent as CR LF, a small
// printf-style formatter and edited line input with echo. Every call waits on the UART itself
// and keeps its working state on the caller's stack, so it serves alike before interrupts are
// enabled and inside a handler that has masked them.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// Binds the console to port 0, 1 or 2 and sets it to 8 data bits, no parity, one stop bit.
// A port that is absent or out of range leaves the console where it was.
void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock);

// Sends ui32Len bytes, a CR before each LF; gives ui32Len.
int UARTwrite(const char* pcBuf, std::uint32_t ui32Len);

// Conversions: %c %d %i %u %x %X %p %s %%, with an optional width; a leading 0 selects zero
// fill. Every argument is one 32-bit word, %s a pointer to a NUL-terminated string.
void UARTprintf(const char* pcString, ...);
void UARTvprintf(const char* pcString, va_list vaArgP);

// Reads one line ended by CR, LF or ESC into pcBuf (at most ui32Len - 1 characters and a
// terminator), echoing it; backspace erases. A CR LF pair ends one line, not two.
int UARTgets(char* pcBuf, std::uint32_t ui32Len);

}  // extern "C"
