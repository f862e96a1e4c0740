#include "support/path_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "support/latency_lab.h"
#include "support/subprocess.h"

namespace tna::testing {

namespace {

using Node = PathLab::Node;
constexpr Node kNodes[] = {Node::kGateway, Node::kEdge, Node::kCore, Node::kDestination};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string Joined(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

std::string RunHere(const std::vector<std::string>& argv) {
  std::vector<std::string> full = argv;
  full[0] = FindTool(argv[0]);
  if (full[0].empty()) return argv[0] + " is not installed";
  ProgramResult r = RunProgram(full, "/", std::chrono::seconds(30));
  return r.exit_code == 0 ? "" : Joined(argv) + ": " + r.err + r.out;
}

// The stub's names.
const std::map<std::string, std::string> kNames = {
    {"dest.lab", PathLab::kDestination},
    {"shop.lab", PathLab::kDestination},
};

// An answer to one DNS query: A records of kNames, "no such name" for other names, and no
// records for other types of known names.
std::string Answer(const unsigned char* q, size_t n) {
  if (n < 12) return "";
  std::string name;
  size_t at = 12;
  while (at < n && q[at] != 0) {
    const size_t len = q[at];
    if (len > 63 || at + 1 + len >= n) return "";
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(q + at + 1), len);
    at += 1 + len;
  }
  if (at + 5 > n) return "";
  const size_t question_end = at + 5;
  const uint16_t type = static_cast<uint16_t>(q[at + 1] << 8 | q[at + 2]);
  std::string out(reinterpret_cast<const char*>(q), question_end);
  out[2] = static_cast<char>(0x80 | (q[2] & 0x01));  // an answer; recursion as asked
  out[3] = static_cast<char>(0x80);                  // recursion available, no error
  out[6] = out[7] = out[8] = out[9] = out[10] = out[11] = 0;
  auto it = kNames.find(name);
  if (it == kNames.end()) {
    out[3] = static_cast<char>(0x83);  // no such name
    return out;
  }
  if (type != 1) return out;
  out[7] = 1;
  in_addr a{};
  inet_pton(AF_INET, it->second.c_str(), &a);
  const unsigned char rr[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4};
  out.append(reinterpret_cast<const char*>(rr), sizeof rr);
  out.append(reinterpret_cast<const char*>(&a), 4);
  return out;
}

}  // namespace

const char* NodeName(PathLab::Node node) {
  switch (node) {
    case Node::kGateway:
      return "gateway";
    case Node::kEdge:
      return "edge";
    case Node::kCore:
      return "core";
    case Node::kDestination:
      return "destination";
  }
  return "";
}

PathLab::PathLab() { problem_ = Setup(); }

PathLab::~PathLab() {
  if (stop_pipe_[1] >= 0) {
    close(stop_pipe_[1]);
    if (services_.joinable()) services_.join();
    close(stop_pipe_[0]);
  }
  // Each holder ends when its pipe closes; its namespace, and the veths in it, go with it.
  for (int i = 0; i < 4; ++i) {
    if (holder_pipes_[i] >= 0) close(holder_pipes_[i]);
    if (holders_[i] > 0) {
      int status = 0;
      while (waitpid(holders_[i], &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  if (!resolv_conf_.empty()) unlink(resolv_conf_.c_str());
}

pid_t PathLab::Holder(Node node) const { return holders_[static_cast<int>(node)]; }

PathLab::Flood::Flood(const PathLab& lab) {
  const std::string ns = "/proc/" + std::to_string(lab.Holder(Node::kEdge)) + "/ns/net";
  thread_ = std::thread([this, ns] {
    const int nsfd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
      if (nsfd >= 0) close(nsfd);
      return;
    }
    close(nsfd);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, kDestination, &to.sin_addr);
    const char packet[1000] = {};
    // A datagram every 4 ms.
    for (int i = 0; i < 15000 && !stop_; ++i) {
      sendto(fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      usleep(4000);
    }
    close(fd);
  });
}

PathLab::Flood::~Flood() {
  stop_ = true;
  thread_.join();
}

std::string PathLab::Run(Node node, const std::vector<std::string>& argv) const {
  const std::string nsenter = FindTool("nsenter");
  const std::string tool = FindTool(argv[0]);
  if (nsenter.empty() || tool.empty()) return argv[0] + " or nsenter is not installed";
  std::vector<std::string> full = {nsenter, "-t", std::to_string(Holder(node)), "-n", tool};
  full.insert(full.end(), argv.begin() + 1, argv.end());
  ProgramResult r = RunProgram(full, "/", std::chrono::seconds(30));
  if (r.exit_code == 0) return "";
  return std::string(NodeName(node)) + ": " + Joined(argv) + ": " + r.err + r.out;
}

std::string PathLab::Nft(Node node, const std::string& rules) const {
  char path[] = "/tmp/tna-lab-XXXXXX.nft";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return std::string("mkstemps: ") + std::strerror(errno);
  const std::string text = rules + "\n";
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  std::string problem = written ? Run(node, {"nft", "-f", path}) : "cannot write the rules";
  unlink(path);
  return problem.empty() ? "" : problem + "\nrules:\n" + rules;
}

std::string PathLab::Clear() const {
  std::string problem;
  for (Node node : kNodes) problem += Run(node, {"nft", "flush", "ruleset"});
  // The queue scenarios shape the edge's link to the core; none there is no problem.
  (void)Run(Node::kEdge, {"tc", "qdisc", "del", "dev", "e1", "root"});
  return problem;
}

std::string PathLab::Setup() {
  for (const char* tool : {"ip", "nsenter", "nft", "tc", "sysctl"}) {
    if (FindTool(tool).empty()) return std::string("skip: ") + tool + " is not installed";
  }
  // The client's resolver asks the stub: a resolv.conf of the lab's own over this process's,
  // seen only in its own mount namespace.
  if (unshare(CLONE_NEWNS) != 0)
    return std::string("skip: no mount namespace (") + std::strerror(errno) + ")";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("mount --make-rprivate /: ") + std::strerror(errno);
  // Its own /sys too, so that the interface facts of the client (carrier, speed) are its own.
  if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return std::string("mount sysfs: ") + std::strerror(errno);
  char path[] = "/tmp/tna-lab-resolv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::string("mkstemp: ") + std::strerror(errno);
  resolv_conf_ = path;
  const std::string resolv =
      std::string("nameserver ") + kDestination + "\noptions timeout:1 attempts:1\n";
  (void)!write(fd, resolv.data(), resolv.size());
  close(fd);
  if (mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return std::string("bind /etc/resolv.conf: ") + std::strerror(errno);

  // A holder per node: a child in a network namespace of its own that waits for its pipe to
  // close.
  for (int i = 0; i < 4; ++i) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t pid = fork();
    if (pid < 0) return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
      close(fds[1]);
      // The earlier holders' pipes too: a holder ends only once nobody holds its pipe open.
      for (int j = 0; j < i; ++j) close(holder_pipes_[j]);
      if (unshare(CLONE_NEWNET) != 0) _exit(1);
      char byte;
      while (read(fds[0], &byte, 1) != 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(fds[0]);
    holders_[i] = pid;
    holder_pipes_[i] = fds[1];
  }
  // Wait until every holder is in its own namespace.
  const std::string own = [] {
    char link[64] = {};
    return readlink("/proc/self/ns/net", link, sizeof link - 1) > 0 ? std::string(link) : "";
  }();
  for (int i = 0; i < 4; ++i) {
    const std::string ns = "/proc/" + std::to_string(holders_[i]) + "/ns/net";
    for (int tries = 0; tries < 500; ++tries) {
      char link[64] = {};
      if (readlink(ns.c_str(), link, sizeof link - 1) > 0 && own != link) break;
      usleep(2000);
    }
  }

  const std::string gw = std::to_string(Holder(Node::kGateway));
  const std::string edge = std::to_string(Holder(Node::kEdge));
  const std::string core = std::to_string(Holder(Node::kCore));
  const std::string dest = std::to_string(Holder(Node::kDestination));
  const std::vector<std::string> client = {
      "ip link add c0 type veth peer name g0 netns " + gw,
      "ip link set c0 addrgenmode none",
      "ip addr add 192.168.50.2/24 dev c0",
      "ip link set c0 up",
      "ip route add default via 192.168.50.1",
  };
  for (const auto& line : client) {
    if (std::string p = RunHere(Words(line)); !p.empty()) return p;
  }
  const struct {
    Node node;
    std::vector<std::string> lines;
  } nodes[] = {
      {Node::kGateway,
       {"ip link set lo up", "ip addr add 192.168.50.1/24 dev g0", "ip link set g0 up",
        "ip link add g1 type veth peer name e0 netns " + edge, "ip addr add 203.0.113.2/30 dev g1",
        "ip link set g1 up", "ip route add default via 203.0.113.1"}},
      {Node::kEdge,
       {"ip link set lo up", "ip addr add 203.0.113.1/30 dev e0", "ip link set e0 up",
        "ip link add e1 type veth peer name k0 netns " + core, "ip addr add 203.0.113.5/30 dev e1",
        "ip link set e1 up", "ip route add 192.168.50.0/24 via 203.0.113.2",
        "ip route add 198.51.100.0/24 via 203.0.113.6"}},
      {Node::kCore,
       {"ip link set lo up", "ip addr add 203.0.113.6/30 dev k0", "ip link set k0 up",
        "ip link add k1 type veth peer name d0 netns " + dest, "ip addr add 198.51.100.1/24 dev k1",
        "ip link set k1 up", "ip route add default via 203.0.113.5"}},
      {Node::kDestination,
       {"ip link set lo up", "ip addr add 198.51.100.10/24 dev d0", "ip link set d0 up",
        "ip route add default via 198.51.100.1"}},
  };
  for (const auto& n : nodes) {
    for (const auto& line : n.lines) {
      if (std::string p = Run(n.node, Words(line)); !p.empty()) return p;
    }
    // Every expired echo answered: the kernel's own rate limit would make results depend on
    // the pace of the scenarios.
    if (std::string p = Run(n.node, {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=0"});
        !p.empty())
      return p;
    if (n.node != Node::kDestination) {
      if (std::string p = Run(n.node, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}); !p.empty())
        return p;
    }
  }

  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  // The destination's services run on a thread that moves into its namespace.
  std::promise<std::string> ready;
  std::future<std::string> started = ready.get_future();
  services_ = std::thread([this, &ready] {
    const std::string ns = "/proc/" + std::to_string(Holder(Node::kDestination)) + "/ns/net";
    const int fd = open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      ready.set_value(std::string("setns: ") + std::strerror(errno));
      return;
    }
    close(fd);
    Serve(stop_pipe_[0], ready);
  });
  return started.get();
}

void PathLab::Serve(int stop_fd, std::promise<std::string>& ready) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, kDestination, &addr.sin_addr);
  const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  addr.sin_port = htons(53);
  const bool dns_ok = dns >= 0 && bind(dns, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (tcp >= 0) setsockopt(tcp, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  addr.sin_port = htons(kServicePort);
  const bool tcp_ok = tcp >= 0 && bind(tcp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                      listen(tcp, 64) == 0;
  if (!dns_ok || !tcp_ok) {
    ready.set_value(std::string("destination services: ") + std::strerror(errno));
    if (dns >= 0) close(dns);
    if (tcp >= 0) close(tcp);
    return;
  }
  ready.set_value("");  // `ready` is gone from here on
  for (;;) {
    pollfd fds[3] = {{stop_fd, POLLIN, 0}, {dns, POLLIN, 0}, {tcp, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      unsigned char query[512];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(dns, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n > 0) {
        const std::string answer = Answer(query, static_cast<size_t>(n));
        if (!answer.empty())
          sendto(dns, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
    }
    if (fds[2].revents & POLLIN) {
      // The service takes the connection and closes it: a connect is all the probe needs.
      const int c = accept4(tcp, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) close(c);
    }
  }
  close(dns);
  close(tcp);
}

}  // namespace tna::testing
