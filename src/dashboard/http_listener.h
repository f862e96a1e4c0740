#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/verb.hpp>

#include "base/error.h"
#include "dashboard/listen_address.h"

namespace tna::dashboard {

// What a handler sees of a request.
struct Request {
  boost::beast::http::verb method = boost::beast::http::verb::unknown;
  std::string_view target;
  std::string_view host;  // the Host header; "" when there is none
};

struct Response {
  unsigned status = 200;
  std::string_view contentType;
  std::string_view allow;  // an Allow header when not empty
  std::string_view body;
  std::shared_ptr<const void>
      bodyOwner;  // keeps `body` alive until it is written; null for constants
};

using Handler = std::function<Response(const Request&)>;

// The most connections served at once. The page's browser keeps a few; the cap only bounds
// what a flood of connections can hold.
inline constexpr size_t kMaxConnections = 32;
inline constexpr std::chrono::milliseconds kHeaderTimeout = std::chrono::seconds(5);

struct ListenerLimits {
  size_t maxConnections = kMaxConnections;
  // From the connection's start or, on a kept-alive connection, from the request's first byte.
  std::chrono::milliseconds headerTimeout = kHeaderTimeout;
};

class ConnectionList;

// An HTTP/1.1 server on one io_context. A request's headers must arrive within the header
// time limit; nothing else is timed, so an idle connection stays open and costs only its
// socket. HEAD is answered like GET without the body.
//
// At most `maxConnections` connections are held. A connection that arrives when all are
// taken is still accepted, and the one that has gone longest without activity (accepted,
// request read, answer written) is closed to make room: an idle keep-alive connection, or one
// that stalls or trickles its headers. So a flood of such connections can neither lock the
// page out nor grow memory past what the cap holds; new connections never wait behind it in
// the listen backlog.
class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  // Opens, binds and listens. Errors read "listen tcp 127.0.0.1:9090: bind: address already in
  // use".
  static base::Expected<std::shared_ptr<HttpListener>> Open(boost::asio::io_context& io,
                                                            const ListenTarget& target,
                                                            Handler handler,
                                                            ListenerLimits limits = {});

  // Starts accepting connections.
  void Start();
  // Stops accepting and closes the listening socket; open connections are left alone.
  void Close();

  HttpListener(boost::asio::io_context& io, std::shared_ptr<const Handler> handler,
               ListenerLimits limits);

 private:
  void Accept();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  std::chrono::milliseconds backoff_{0};
  std::shared_ptr<const Handler> handler_;
  const ListenerLimits limits_;
  // Shared with the connections, which may outlive the listener.
  std::shared_ptr<ConnectionList> connections_;
};

}  // namespace tna::dashboard
