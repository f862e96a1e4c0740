#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// The servers' users take FreePort and ClosedPort from here too.
#include "support/ports.h"

namespace tna::testing {

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;
  bool chunked = false;  // the body came with Transfer-Encoding: chunked

  // The first header with this name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// What the server answers.
struct Reply {
  int status = 200;
  std::string reason;  // default reason phrase for the status when empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                    // sent with Content-Length unless no_content_length
  bool no_content_length = false;      // end the body by closing the connection instead
  std::chrono::milliseconds delay{0};  // wait before answering
  bool never_answer = false;           // read the request, then hold the connection silently
  // Send the status line, headers and this many body bytes, then hold the connection.
  int64_t stall_after_body_bytes = -1;
  bool close = false;  // close the connection after this answer
};

// A real HTTP/1.1 server on 127.0.0.1 (or another IPv4 address of this namespace) with a free
// port, one thread per connection, for tests.
class HttpServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit HttpServer(Handler handler = nullptr, const std::string& address = "127.0.0.1");
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://<address>:<port>"
  std::string url() const;

  std::vector<RecordedRequest> requests() const;
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

  // Stops accepting, ends held connections and joins every thread.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  Handler handler_;
  std::string address_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace tna::testing
