#pragma once

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

// A small internet in network namespaces of the test's own making, joined by veth pairs with
// forwarding:
//
//   client (the test process's own namespace)  192.168.50.2
//     | 192.168.50.0/24
//   gateway   192.168.50.1 / 203.0.113.2      the home router (no NAT: the hops stay plain)
//     | 203.0.113.0/30
//   edge      203.0.113.1 / 203.0.113.5      the provider's first router, its first public
//     | 203.0.113.4/30                       address seen from the client
//   core      203.0.113.6 / 198.51.100.1
//     | 198.51.100.0/24
//   destination 198.51.100.10                a DNS stub on port 53 (dest.lab, shop.lab), a
//                                            TCP service on port 443
//
// The client's default route goes through the gateway, and its resolver (this process's
// /etc/resolv.conf, in a mount namespace of its own) asks the stub. Routers answer every
// expired echo (the kernel's own ICMP rate limit is off), so impairments are the test's
// alone: nftables tables and tc qdiscs added per scenario and taken away after it. Nothing
// leaves the namespaces; destroying the lab ends them.
namespace tna::testing {

class PathLab {
 public:
  enum class Node { kGateway, kEdge, kCore, kDestination };

  static constexpr const char* kClient = "192.168.50.2";
  static constexpr const char* kGateway = "192.168.50.1";
  static constexpr const char* kEdge = "203.0.113.1";
  static constexpr const char* kCore = "203.0.113.6";
  static constexpr const char* kDestination = "198.51.100.10";
  static constexpr int kServicePort = 443;

  // Builds the lab; problem() says why when it could not.
  PathLab();
  ~PathLab();
  PathLab(const PathLab&) = delete;
  PathLab& operator=(const PathLab&) = delete;

  // Empty when the lab is up. Starts with "skip: " when this machine lacks what it needs.
  const std::string& problem() const { return problem_; }

  // Runs a program (found on the path: nft, tc, sysctl, ip) in the node's namespace; "" when
  // it exited with 0, else the command and its error output.
  std::string Run(Node node, const std::vector<std::string>& argv) const;
  // Adds nftables rules to the node, as one file's text; Clear takes every table away.
  std::string Nft(Node node, const std::string& rules) const;
  // Removes every nftables table and tc root qdisc that scenarios added.
  std::string Clear() const;

  // The process id that holds the node's namespace (for nsenter -t).
  pid_t Holder(Node node) const;

  // Traffic from the edge to the destination's discard port, 1,000-byte UDP datagrams at
  // 2 Mbit/s, from construction until destruction (a minute at most): it fills a queue on
  // the edge's link to the core, so probes past the edge wait in it.
  class Flood {
   public:
    explicit Flood(const PathLab& lab);
    ~Flood();
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

   private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
  };

 private:
  std::string Setup();
  void Serve(int stop_fd, std::promise<std::string>& ready);

  std::string problem_;
  pid_t holders_[4] = {-1, -1, -1, -1};
  int holder_pipes_[4] = {-1, -1, -1, -1};
  int stop_pipe_[2] = {-1, -1};
  std::thread services_;
  std::string resolv_conf_;
};

const char* NodeName(PathLab::Node node);

}  // namespace tna::testing
