// Reading a pseudo-terminal's other side. The kernel hands written bytes across the pair a
// little later, and on a loaded machine much later, so a read that expects bytes waits for
// them by count with a generous limit; only a check that nothing comes uses a quiet spell.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

namespace ptyread {

constexpr int kGenerousMs = 10'000;

// What `fd` delivers until at least `count` bytes have come, or `limitMs` have passed.
inline std::string atLeast(int fd, std::size_t count, int limitMs = kGenerousMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// What `fd` delivers until `text` is among it, or `limitMs` have passed.
inline std::string untilContains(int fd, std::string_view text, int limitMs = kGenerousMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  std::string got;
  while (got.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const std::string more = atLeast(fd, 1, static_cast<int>(left.count()));
    if (more.empty()) break;
    got += more;
  }
  return got;
}

// What `fd` delivers until `quietMs` pass with nothing more.
inline std::string untilQuiet(int fd, int quietMs) {
  std::string got;
  pollfd p{fd, POLLIN, 0};
  char buffer[4096];
  while (poll(&p, 1, quietMs) > 0 && (p.revents & POLLIN) != 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace ptyread
