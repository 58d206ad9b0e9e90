#include "page_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include "web_assets.h"

namespace sim::web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

constexpr std::string_view kSocketPath = "/ws";
constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr std::uint32_t kHeaderLimit = 8 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// ":8080", or nothing.
bool isPortSuffix(std::string_view text) {
  if (text.empty()) return true;
  if (text.front() != ':' || text.size() < 2 || text.size() > 6) return false;
  return text.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// 127.a.b.c, each a decimal byte.
bool isLoopbackAddress(std::string_view name) {
  if (!name.starts_with("127.")) return false;
  name.remove_prefix(4);
  for (int part = 0; part < 3; ++part) {
    unsigned value = 256;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    if (error != std::errc{} || end == name.data() || value > 255) return false;
    name.remove_prefix(static_cast<std::size_t>(end - name.data()));
    if (part < 2) {
      if (!name.starts_with('.')) return false;
      name.remove_prefix(1);
    }
  }
  return name.empty();
}

std::string_view withoutQuery(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool isLoopbackHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t end = host.find(']');
    if (end == std::string_view::npos) return false;
    name = host.substr(0, end + 1);
    port = host.substr(end + 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon);
  }
  if (!isPortSuffix(port)) return false;
  return equalsIgnoringCase(name, "localhost") || name == "[::1]" || isLoopbackAddress(name);
}

bool isOwnOrigin(std::string_view origin, std::string_view host) {
  constexpr std::string_view kScheme = "http://";
  return origin.size() == kScheme.size() + host.size() &&
         equalsIgnoringCase(origin.substr(0, kScheme.size()), kScheme) &&
         equalsIgnoringCase(origin.substr(kScheme.size()), host);
}

class PageSocket;

// What every connection shares; declared before the io_context so that it outlives the
// handlers the io_context destroys when the server goes.
struct ServerState {
  PageServer::Handlers handlers;
  ServerLimits limits;
  ServerStats stats;
  std::map<PageServer::PageId, std::shared_ptr<PageSocket>> pages;
  std::size_t connections = 0;
  PageServer::PageId nextPage = 1;
  bool closing = false;
};

// Counts itself among the server's sockets for as long as it lives.
class Counted {
 public:
  explicit Counted(ServerState& state) : state_(state) { ++state_.connections; }
  ~Counted() { --state_.connections; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 protected:
  ServerState& state_;
};

class PageSocket final : public Counted, public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(ServerState& state, tcp::socket socket) : Counted(state), ws_(std::move(socket)) {}

  void accept(http::request<http::empty_body> request) {
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;  // a page left open on a paused board is not idle
    ws_.set_option(timeouts);
    ws_.read_message_max(state_.limits.maxIncoming);
    ws_.async_accept(request, [self = shared_from_this()](error_code error) { self->opened(error); });
  }

  void send(const std::shared_ptr<const std::string>& message) {
    if (!id_ || state_.closing) return;
    if (behind_ || queued_ + message->size() > state_.limits.maxQueued) {
      behind_ = true;
      ++state_.stats.messagesDropped;
      state_.stats.bytesDropped += message->size();
      return;
    }
    queue_.push_back(message);
    queued_ += message->size();
    if (queue_.size() == 1) writeFront();
  }

  void close() {
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer incoming_;
  std::optional<PageServer::PageId> id_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_ = 0;
  bool behind_ = false;  // missed a message: the whole state follows once the queue is empty

  void opened(error_code error) {
    if (error || state_.closing) return;
    id_ = state_.nextPage++;
    ++state_.stats.pagesOpened;
    state_.pages[*id_] = shared_from_this();
    ws_.text(true);
    state_.handlers.needsState(*id_);
    read();
  }

  void read() {
    ws_.async_read(incoming_, [self = shared_from_this()](error_code error, std::size_t) { self->received(error); });
  }

  void received(error_code error) {
    if (state_.closing) return;
    if (error) {
      state_.pages.erase(*id_);  // the last owner but for this handler's own
      return;
    }
    const auto data = incoming_.cdata();
    const auto* bytes = static_cast<const std::uint8_t*>(data.data());
    if (ws_.got_text()) {
      state_.handlers.text(*id_, std::string_view(reinterpret_cast<const char*>(bytes), data.size()));
    } else {
      state_.handlers.binary(*id_, std::span<const std::uint8_t>(bytes, data.size()));
    }
    incoming_.consume(incoming_.size());
    read();
  }

  void writeFront() {
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](error_code error, std::size_t) { self->written(error); });
  }

  void written(error_code error) {
    if (error || state_.closing) return;  // the read side sees the socket go and closes the page
    ++state_.stats.messagesSent;
    state_.stats.bytesSent += queue_.front()->size();
    queued_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty()) {
      writeFront();
    } else if (behind_) {
      behind_ = false;
      state_.handlers.needsState(*id_);
    }
  }
};

class HttpConnection final : public Counted, public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ServerState& state, tcp::socket socket) : Counted(state), stream_(std::move(socket)) {}

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](error_code error, std::size_t) { self->handle(error); });
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit};
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::optional<http::response<http::string_body>> response_;

  void handle(error_code error) {
    if (state_.closing) return;
    if (error) {
      // A peer that simply hung up or went quiet was refused nothing.
      if (error != http::error::end_of_stream && error != beast::error::timeout &&
          error != net::error::connection_reset) {
        ++state_.stats.requestsRefused;
        respond(http::status::bad_request, "text/plain", "bad request\n", false);
      }
      return;
    }
    const auto& request = parser_->get();
    const std::string_view host = request[http::field::host];
    if (!isLoopbackHost(host))
      return refuse(http::status::forbidden, "the Host header must name this machine's loopback\n");
    if (websocket::is_upgrade(request)) return upgrade(host);
    if (request.method() != http::verb::get) return refuse(http::status::method_not_allowed, "only GET is served\n");
    const Asset* asset = findAsset(withoutQuery(request.target()));
    if (asset == nullptr) return refuse(http::status::not_found, "nothing is served here\n");
    ++state_.stats.requestsServed;
    respond(http::status::ok, asset->contentType,
            std::string(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()),
            request.keep_alive());
  }

  void upgrade(std::string_view host) {
    const auto& request = parser_->get();
    if (withoutQuery(request.target()) != kSocketPath) return refuse(http::status::not_found, "no socket here\n");
    if (!isOwnOrigin(request[http::field::origin], host))
      return refuse(http::status::forbidden, "a WebSocket must come from this server's own page\n");
    if (state_.pages.size() >= state_.limits.maxPages)
      return refuse(http::status::service_unavailable, "too many pages open\n");
    ++state_.stats.requestsServed;
    std::make_shared<PageSocket>(state_, stream_.release_socket())->accept(parser_->release());
  }

  void refuse(http::status status, std::string body) {
    ++state_.stats.requestsRefused;
    respond(status, "text/plain; charset=utf-8", std::move(body), false);
  }

  void respond(http::status status, std::string_view type, std::string body, bool keepAlive) {
    response_.emplace(status, 11);
    response_->set(http::field::content_type, type);
    response_->set(http::field::cache_control, "no-store");
    response_->set("X-Content-Type-Options", "nosniff");
    response_->set("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    response_->body() = std::move(body);
    response_->keep_alive(keepAlive);
    response_->prepare_payload();
    http::async_write(stream_, *response_, [self = shared_from_this(), keepAlive](error_code error, std::size_t) {
      if (error || self->state_.closing) return;
      if (keepAlive) return self->readRequest();
      error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    });
  }
};

class PageServer::Impl {
 public:
  Impl(std::uint16_t port, Handlers handlers, ServerLimits limits) : acceptor_(io_) {
    state_.handlers = std::move(handlers);
    state_.limits = limits;
    try {
      const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
      acceptor_.open(endpoint.protocol());
      acceptor_.set_option(net::socket_base::reuse_address(true));
      acceptor_.bind(endpoint);
      acceptor_.listen();
    } catch (const boost::system::system_error& error) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.code().message());
    }
    accept();
  }

  ~Impl() {
    state_.closing = true;
    for (auto& [id, page] : state_.pages) page->close();
    state_.pages.clear();
  }

  void accept() {
    acceptor_.async_accept([this](error_code error, tcp::socket socket) {
      if (error || state_.closing) return;
      if (state_.connections >= state_.limits.maxConnections) {
        ++state_.stats.requestsRefused;
        error_code ignored;
        socket.close(ignored);
      } else {
        std::make_shared<HttpConnection>(state_, std::move(socket))->readRequest();
      }
      accept();
    });
  }

  void broadcast(std::string message) {
    const auto shared = std::make_shared<const std::string>(std::move(message));
    // A page may close while it is sent to; walk a copy.
    const auto pages = state_.pages;
    for (const auto& [id, page] : pages) page->send(shared);
  }

  void send(PageId id, std::string message) {
    const auto page = state_.pages.find(id);
    if (page != state_.pages.end()) page->second->send(std::make_shared<const std::string>(std::move(message)));
  }

  void poll() {
    if (io_.stopped()) io_.restart();
    io_.poll();
  }

  void serveUntil(std::chrono::steady_clock::time_point deadline) {
    if (io_.stopped()) io_.restart();
    io_.run_until(deadline);
  }

  ServerState state_;
  net::io_context io_{1};
  tcp::acceptor acceptor_;
};

PageServer::PageServer(std::uint16_t port, Handlers handlers, ServerLimits limits)
    : impl_(std::make_unique<Impl>(port, std::move(handlers), limits)) {}
PageServer::~PageServer() = default;

std::uint16_t PageServer::port() const { return impl_->acceptor_.local_endpoint().port(); }
std::size_t PageServer::pages() const { return impl_->state_.pages.size(); }
void PageServer::send(PageId page, std::string message) { impl_->send(page, std::move(message)); }
void PageServer::broadcast(std::string message) { impl_->broadcast(std::move(message)); }
void PageServer::poll() { impl_->poll(); }
void PageServer::serveUntil(std::chrono::steady_clock::time_point deadline) { impl_->serveUntil(deadline); }
const ServerStats& PageServer::stats() const { return impl_->state_.stats; }

}  // namespace sim::web
