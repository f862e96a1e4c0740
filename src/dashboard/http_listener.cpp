#include "dashboard/http_listener.h"

#include <chrono>
#include <list>
#include <utility>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/span.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "dashboard/listen_socket.h"

namespace tna::dashboard {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
class Session;
}  // namespace

// The open connections, the one longest without activity first. Used on the io_context's
// thread only.
class ConnectionList {
 public:
  using Slot = std::list<Session*>::iterator;

  Slot Add(Session* s) { return list_.insert(list_.end(), s); }
  // Moves the connection to the back: it was active just now.
  void Touch(Slot slot) { list_.splice(list_.end(), list_, slot); }
  void Remove(Slot slot) { list_.erase(slot); }
  size_t size() const { return list_.size(); }
  Session* Stalest() const { return list_.front(); }

 private:
  std::list<Session*> list_;
};

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// A system error's text with a lower-case first letter: "bind: address already in use".
std::string LowerText(const boost::system::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] += 'a' - 'A';
  return s;
}

std::string_view RejectionFor(const boost::system::error_code& ec) {
  if (ec == http::error::header_limit) {
    return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; "
           "charset=utf-8\r\n"
           "Connection: close\r\n\r\n431 Request Header Fields Too Large";
  }
  if (ec == http::error::body_limit) {
    return "HTTP/1.1 413 Request Entity Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Connection: close\r\n\r\n413 Request Entity Too Large";
  }
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: "
         "close\r\n\r\n"
         "400 Bad Request";
}

beast::string_view Sv(std::string_view s) { return beast::string_view(s.data(), s.size()); }

// One connection: read a request, answer it, and on keep-alive wait for the next one. While
// idle it holds only its socket: the parser, the answer and the read buffer exist only
// during an exchange. It is on the listener's connection list from its start until it closes.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Handler> handler,
          std::shared_ptr<ConnectionList> connections, std::chrono::milliseconds headerTimeout)
      : socket_(std::move(socket)),
        headerTimer_(socket_.get_executor()),
        handler_(std::move(handler)),
        connections_(std::move(connections)),
        slot_(connections_->Add(this)),
        headerTimeout_(headerTimeout) {}
  ~Session() { Unlist(); }

  void Start() { ReadHeader(); }

  // Ends the connection at once; its pending operations finish as cancelled.
  void Close() {
    Unlist();
    headerTimer_.cancel();
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

 private:
  struct Exchange {
    http::request_parser<http::string_body> parser;
    http::response<http::span_body<const char>> response;
    std::shared_ptr<const void> bodyOwner;
  };

  void WaitForRequest() {
    if (buffer_.size() > 0) return ReadHeader();  // a pipelined request is already here
    buffer_.shrink_to_fit();
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->Close();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    exchange_ = std::make_unique<Exchange>();
    exchange_->parser.header_limit(kHeaderLimit);
    headerTimer_.expires_after(headerTimeout_);
    headerTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // cancelled: the headers arrived in time
      boost::system::error_code ignored;
      self->socket_.cancel(ignored);
    });
    http::async_read_header(
        socket_, buffer_, exchange_->parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    headerTimer_.cancel();
    if (ec) return Fail(ec);
    Touch();
    if (exchange_->parser.is_done()) return Handle();
    http::async_read(socket_, buffer_, exchange_->parser,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Fail(ec);
                       self->Handle();
                     });
  }

  void Fail(beast::error_code ec) {
    exchange_.reset();
    // Malformed requests get an answer; a client that went away or stalled does not.
    if (ec.category() != http::make_error_code(http::error::bad_target).category() ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return Close();
    }
    asio::async_write(socket_, asio::buffer(RejectionFor(ec)),
                      [self = shared_from_this()](beast::error_code, size_t) { self->Close(); });
  }

  void Handle() {
    const auto& req = exchange_->parser.get();
    auto target = req.target();
    Request request{req.method(), std::string_view(target.data(), target.size()), {}};
    if (auto host = req.find(http::field::host); host != req.end()) {
      request.host = std::string_view(host->value().data(), host->value().size());
    }
    Response out = (*handler_)(request);

    auto& res = exchange_->response;
    keepAlive_ = req.keep_alive();
    res.version(req.version());
    res.result(out.status);
    if (!out.contentType.empty()) res.set(http::field::content_type, Sv(out.contentType));
    if (!out.allow.empty()) res.set(http::field::allow, Sv(out.allow));
    res.content_length(out.body.size());
    if (req.method() != http::verb::head)
      res.body() = beast::span<const char>(out.body.data(), out.body.size());
    res.keep_alive(keepAlive_);
    exchange_->bodyOwner = std::move(out.bodyOwner);

    http::async_write(socket_, res, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->exchange_.reset();
      if (ec || !self->keepAlive_) return self->Close();
      self->Touch();
      self->WaitForRequest();
    });
  }

  void Touch() {
    if (listed_) connections_->Touch(slot_);
  }

  void Unlist() {
    if (listed_) connections_->Remove(slot_);
    listed_ = false;
  }

  tcp::socket socket_;
  asio::steady_timer headerTimer_;
  beast::flat_buffer buffer_;
  std::unique_ptr<Exchange> exchange_;
  std::shared_ptr<const Handler> handler_;
  std::shared_ptr<ConnectionList> connections_;
  ConnectionList::Slot slot_;
  bool listed_ = true;
  const std::chrono::milliseconds headerTimeout_;
  bool keepAlive_ = false;
};

}  // namespace

HttpListener::HttpListener(asio::io_context& io, std::shared_ptr<const Handler> handler,
                           ListenerLimits limits)
    : acceptor_(io),
      retry_(io),
      handler_(std::move(handler)),
      limits_(limits),
      connections_(std::make_shared<ConnectionList>()) {}

base::Expected<std::shared_ptr<HttpListener>> HttpListener::Open(asio::io_context& io,
                                                                 const ListenTarget& target,
                                                                 Handler handler,
                                                                 ListenerLimits limits) {
  auto listener = std::make_shared<HttpListener>(
      io, std::make_shared<const Handler>(std::move(handler)), limits);
  auto& a = listener->acceptor_;
  auto fail = [&](const char* step, const boost::system::error_code& ec) {
    return base::Fail(
        base::Error("listen tcp " + target.display + ": " + step + ": " + LowerText(ec)));
  };
  boost::system::error_code ec;
  tcp::endpoint endpoint = target.endpoint;
  a.open(endpoint.protocol(), ec);
  if (ec && target.allInterfaces && endpoint.protocol() == tcp::v6()) {
    // No IPv6 on this system: every IPv4 interface instead.
    endpoint = tcp::endpoint(tcp::v4(), endpoint.port());
    ec.clear();
    a.open(endpoint.protocol(), ec);
  }
  if (ec) return fail("socket", ec);
  if (target.allInterfaces && endpoint.protocol() == tcp::v6())
    a.set_option(asio::ip::v6_only(false), ec);
  ClaimListenAddress(a, ec);
  if (ec) return fail("setsockopt", ec);
  a.bind(endpoint, ec);
  if (ec) return fail("bind", ec);
  a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen", ec);
  return listener;
}

void HttpListener::Start() { Accept(); }

void HttpListener::Close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_.cancel();
}

void HttpListener::Accept() {
  acceptor_.async_accept(
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (!self->acceptor_.is_open()) return;
        if (ec) {
          // Out of descriptors or memory, say: try again a little later, as long as it lasts.
          self->backoff_ = std::min(std::max(self->backoff_ * 2, std::chrono::milliseconds(5)),
                                    std::chrono::milliseconds(1000));
          self->retry_.expires_after(self->backoff_);
          self->retry_.async_wait([self](boost::system::error_code wait) {
            if (!wait && self->acceptor_.is_open()) self->Accept();
          });
          return;
        }
        self->backoff_ = std::chrono::milliseconds(0);
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ConnectionList& open = *self->connections_;
        while (open.size() > 0 && open.size() >= self->limits_.maxConnections)
          open.Stalest()->Close();
        std::make_shared<Session>(std::move(socket), self->handler_, self->connections_,
                                  self->limits_.headerTimeout)
            ->Start();
        self->Accept();
      });
}

}  // namespace tna::dashboard
