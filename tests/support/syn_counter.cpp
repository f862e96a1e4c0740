#include "support/syn_counter.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tna::testing {

SynCounter::SynCounter(uint16_t port) {
  fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd_ < 0) {
    problem_ = std::string("packet socket: ") + std::strerror(errno);
    return;
  }
  // Only IPv4 TCP segments to the port with SYN set and ACK clear, cut to their headers. The
  // packet starts at its IP header.
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),  // protocol
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_TCP, 0, 8),
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  // fragment offset
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 6, 0),
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // X = IP header length
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),   // destination port
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 3),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 13),  // flags
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x12),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x02, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 128),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog) != 0 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    problem_ = std::string("packet capture on lo: ") + std::strerror(errno);
  }
}

SynCounter::~SynCounter() {
  if (fd_ >= 0) close(fd_);
}

size_t SynCounter::attempts() {
  std::lock_guard lock(mu_);
  unsigned char packet[128];
  for (;;) {
    ssize_t n = recv(fd_, packet, sizeof packet, MSG_DONTWAIT);
    if (n < 0) break;
    size_t ip_len = static_cast<size_t>(packet[0] & 0x0f) * 4;
    if (static_cast<size_t>(n) < ip_len + 8) continue;
    const unsigned char* tcp = packet + ip_len;
    uint16_t source = static_cast<uint16_t>(tcp[0] << 8 | tcp[1]);
    uint32_t seq = uint32_t{tcp[4]} << 24 | uint32_t{tcp[5]} << 16 | uint32_t{tcp[6]} << 8 | tcp[7];
    seen_.insert({source, seq});  // loopback shows each segment leaving and arriving
  }
  return seen_.size();
}

}  // namespace tna::testing
