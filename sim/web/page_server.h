// The board page's HTTP and WebSocket server on 127.0.0.1. It runs on the simulator's own
// thread, between slices and while pacing waits, so nothing it does needs a lock; it never
// blocks on a page: what a page has not read waits in a bounded queue, and past that the page
// misses messages (counted) until it has caught up and is sent the whole state again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace sim::web {

struct ServerLimits {
  std::size_t maxPages = 16;           // open WebSockets; more are refused
  std::size_t maxConnections = 64;     // sockets of any kind
  std::size_t maxIncoming = 1024;      // bytes in one message from a page
  std::size_t maxQueued = 256 * 1024;  // bytes waiting for one page before it misses messages
};

struct ServerStats {
  std::uint64_t pagesOpened = 0;
  std::uint64_t requestsServed = 0;
  std::uint64_t requestsRefused = 0;  // foreign Host or Origin, bad requests, too many sockets
  std::uint64_t messagesSent = 0;
  std::uint64_t bytesSent = 0;        // WebSocket payload bytes
  std::uint64_t messagesDropped = 0;  // for pages that had fallen behind
  std::uint64_t bytesDropped = 0;
};

class PageServer {
 public:
  using PageId = std::uint64_t;
  struct Handlers {
    // The page's socket is open, or it has caught up after missing messages: send it the whole state.
    std::function<void(PageId)> needsState;
    std::function<void(PageId, std::string_view)> text;
    std::function<void(PageId, std::span<const std::uint8_t>)> binary;
  };

  // Listens on 127.0.0.1:port (0: a free one). Throws std::runtime_error when it cannot.
  PageServer(std::uint16_t port, Handlers handlers, ServerLimits limits = {});
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const;
  std::size_t pages() const;

  // Queued for one page; a page that has fallen behind misses it.
  void send(PageId page, std::string message);
  void broadcast(std::string message);

  // Handles whatever has arrived, without waiting.
  void poll();
  // Handles the pages until `deadline`, waiting for them in between.
  void serveUntil(std::chrono::steady_clock::time_point deadline);

  const ServerStats& stats() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The checks a request must pass, apart for their tests: a Host header naming this machine's
// loopback (so a page of another site that a DNS name rebinds to 127.0.0.1 is refused), and a
// WebSocket Origin that is the page's own, "http://" and that host.
bool isLoopbackHost(std::string_view host);
bool isOwnOrigin(std::string_view origin, std::string_view host);

}  // namespace sim::web
