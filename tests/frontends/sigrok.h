// sigrok-cli as a logic analyzer's user runs it on a pendravine-sim waveform file.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace sigrok {

inline bool installed() { return !std::string(SIGROK_CLI).empty(); }

// The bytes sigrok's UART decoder reads off one wire at 115200 baud. One sample per cycle of
// the 16 MHz clock (the file counts 100 ps); idle stretches beyond 1 ms, longer than any frame,
// are shortened, which keeps long runs quick to decode.
inline std::string decodeUart(const std::filesystem::path& vcd, const std::string& wire) {
  const std::string command = std::string("'") + SIGROK_CLI + "' -I vcd:downsample=625:compress=16000 -i '" +
                              vcd.string() + "' -P uart:rx=" + wire + ":baudrate=115200 -B uart=rx";
  std::string bytes;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) bytes.append(buffer, n);
  pclose(pipe);
  return bytes;
}

}  // namespace sigrok
