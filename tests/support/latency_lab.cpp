#include "support/latency_lab.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

namespace tna::testing {

namespace {

std::string SetLoopbackMTU(int mtu) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  ifr.ifr_mtu = mtu;
  std::string problem;
  if (ioctl(fd, SIOCSIFMTU, &ifr) != 0)
    problem = std::string("lo mtu ") + std::to_string(mtu) + ": " + std::strerror(errno);
  close(fd);
  return problem;
}

std::string Tc(const std::vector<std::string>& args) {
  const std::string tc = FindTool("tc");
  if (tc.empty()) return "tc is not installed (iproute2)";
  std::vector<std::string> argv = {tc};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramResult r = RunProgram(argv, "/");
  if (r.exit_code == 0) return "";
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return line + ": " + r.err;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool SendAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FindTool(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string ShapeLoopback(const std::string& rate, const std::string& burst,
                          const std::string& queue) {
  if (std::string p = SetLoopbackMTU(1500); !p.empty()) return p;
  std::vector<std::string> args = {"qdisc", "replace", "dev", "lo",    "root",
                                   "tbf",   "rate",    rate,  "burst", burst};
  for (const auto& w : Words(queue)) args.push_back(w);
  return Tc(args);
}

std::string UnshapeLoopback() {
  std::string problem = Tc({"qdisc", "del", "dev", "lo", "root"});
  if (std::string p = SetLoopbackMTU(65536); !p.empty()) problem += p;
  return problem;
}

DownloadServer::DownloadServer() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set on the listener, the choice carries over to every accepted connection.
  for (const char* cc : {"cubic", "reno"}) {
    if (setsockopt(listen_fd_, IPPROTO_TCP, TCP_CONGESTION, cc, std::strlen(cc)) == 0) {
      congestion_ = cc;
      break;
    }
  }
  if (congestion_.empty()) {
    problem_ = std::string("no loss-based congestion control: ") + std::strerror(errno);
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 512) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    problem_ = std::string("listen: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_ || (errno != EINTR && errno != ECONNABORTED)) return;
        continue;
      }
      std::lock_guard lock(mu_);
      if (stopping_) {
        close(fd);
        return;
      }
      open_fds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  });
}

DownloadServer::~DownloadServer() {
  stopping_ = true;
  if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string DownloadServer::url(uint64_t bytes) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(bytes);
}

void DownloadServer::Serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  uint64_t bytes = 0;
  bool ok = head.rfind("GET /", 0) == 0 && head.find("\r\n\r\n") != std::string::npos;
  if (ok) bytes = std::strtoull(head.c_str() + 5, nullptr, 10);
  if (ok) {
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(bytes) + "\r\nConnection: close\r\n\r\n";
    static const std::string chunk(64 * 1024, 'L');
    bool sent = SendAll(fd, answer.data(), answer.size());
    while (sent && bytes > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, chunk.size()));
      sent = SendAll(fd, chunk.data(), n);
      bytes -= n;
    }
  }
  std::lock_guard lock(mu_);
  close(fd);
  std::erase(open_fds_, fd);
}

PingBeside::PingBeside(const std::string& interval)
    : ping_({FindTool("ping"), "-n", "-i", interval, "127.0.0.1"}, "/", {"LC_ALL=C"}) {}

std::vector<double> PingBeside::Stop() {
  ping_.Signal(SIGINT);
  ProgramResult r = ping_.Wait(std::chrono::seconds(5));
  std::vector<double> times;
  static const std::regex time_re("time=([0-9.]+) ms");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), time_re);
       it != std::sregex_iterator(); ++it) {
    times.push_back(std::stod((*it)[1].str()));
  }
  return times;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace tna::testing
