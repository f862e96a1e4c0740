#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"

// A loopback line with a rate limit and a queue, for latency under load: lo gets an MTU that
// fits the token bucket and a tbf root qdisc, and a download server sends with a loss-based
// congestion control (cubic, as most servers), so a download fills the queue as far as the
// receiver's window lets it. Everything lives in the caller's own network namespace (root
// there); nothing else should use lo meanwhile.
namespace tna::testing {

// The path of a system tool (ping, tc), searched in PATH and the sbin folders; "" when missing.
std::string FindTool(const std::string& name);

// Gives lo the MTU of an Ethernet link and replaces its root qdisc with
// "tbf rate <rate> burst <burst> <queue>", where `queue` is "limit <bytes>" or
// "latency <time>". Every packet, either way, crosses that one queue. The bucket fits a whole
// packet: tbf cuts the large segments of lo's offloads down to the MTU. "" when done, else why.
std::string ShapeLoopback(const std::string& rate, const std::string& burst,
                          const std::string& queue);
// Back to lo's own MTU and qdisc.
std::string UnshapeLoopback();

// An HTTP/1.1 server on 127.0.0.1 that answers "GET /<n>" with n bytes, over connections
// whose congestion control is cubic (reno where cubic is not available). Connections that
// send nothing (handshake probes) are dropped.
class DownloadServer {
 public:
  DownloadServer();
  ~DownloadServer();
  DownloadServer(const DownloadServer&) = delete;
  DownloadServer& operator=(const DownloadServer&) = delete;

  // Empty when serving; otherwise why not.
  const std::string& problem() const { return problem_; }
  // The congestion control the server's connections use.
  const std::string& congestion() const { return congestion_; }
  std::string url(uint64_t bytes) const;

 private:
  void Serve(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string problem_;
  std::string congestion_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Round-trip times in milliseconds of the replies of the system's ping to 127.0.0.1, run in
// the background from construction until Stop (SIGINT, as a user would end it).
class PingBeside {
 public:
  // `interval`: ping's -i value in seconds ("0.05"; below 0.2 needs root).
  explicit PingBeside(const std::string& interval);
  std::vector<double> Stop();

 private:
  Program ping_;
};

// The median of `values`; 0 for none.
double Median(std::vector<double> values);

}  // namespace tna::testing
