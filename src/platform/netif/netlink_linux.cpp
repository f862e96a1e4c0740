#include "platform/netif/netlink_linux.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/text/text_posix.h"

namespace tna::platform {

namespace {

// How long one wait for the kernel lasts before the context is looked at again; answers come
// at once, so this only bounds how late a cancellation is seen.
constexpr std::chrono::milliseconds kWaitSlice{100};

void Pad(std::vector<char>& bytes) { bytes.resize(NLMSG_ALIGN(bytes.size())); }

}  // namespace

NetlinkRequest::NetlinkRequest(uint16_t type, uint16_t flags) {
  bytes_.resize(NLMSG_HDRLEN);
  nlmsghdr hdr{};
  hdr.nlmsg_type = type;
  hdr.nlmsg_flags = static_cast<uint16_t>(flags | NLM_F_REQUEST);
  std::memcpy(bytes_.data(), &hdr, sizeof hdr);
}

void NetlinkRequest::Append(const void* data, size_t size) {
  const size_t at = bytes_.size();
  bytes_.resize(at + size);
  std::memcpy(bytes_.data() + at, data, size);
  Pad(bytes_);
}

void NetlinkRequest::Attribute(uint16_t type, const void* data, size_t size) {
  nlattr a{};
  a.nla_type = type;
  a.nla_len = static_cast<uint16_t>(NLA_HDRLEN + size);
  const size_t at = bytes_.size();
  bytes_.resize(at + NLA_HDRLEN + size);
  std::memcpy(bytes_.data() + at, &a, sizeof a);
  std::memcpy(bytes_.data() + at + NLA_HDRLEN, data, size);
  Pad(bytes_);
}

void NetlinkRequest::Attribute(uint16_t type, std::string_view text) {
  std::string with_nul(text);
  Attribute(type, with_nul.c_str(), with_nul.size() + 1);
}

NetlinkSocket::~NetlinkSocket() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error NetlinkSocket::SysError(const char* op, int err) const {
  return base::Error(what_ + ": " + op + ": " + ErrnoText(err),
                     err == ENOENT ? base::ErrorKind::kNotFound : base::ErrorKind::kOther);
}

base::Error NetlinkSocket::Open(int protocol) {
  fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
  if (fd_ < 0) return SysError("socket", errno);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
    return SysError("bind", errno);
  socklen_t len = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) < 0)
    return SysError("getsockname", errno);
  port_ = local.nl_pid;
  return {};
}

base::Error NetlinkSocket::Receive(const base::Context& ctx, ssize_t& got) {
  for (;;) {
    if (ctx.Done()) return base::Error(what_ + ": " + ctx.Err().text(), ctx.Err().kind());
    auto wait = kWaitSlice;
    if (ctx.Deadline() != base::Context::Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(ctx.Deadline() -
                                                               base::Context::Clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), kWaitSlice);
    }
    pollfd p{fd_, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("poll", errno);
    if (n == 0) continue;
    // Size the buffer from the datagram itself so nothing is ever cut.
    ssize_t want = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (want < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (want < 0) return SysError("recvfrom", errno);
    if (static_cast<size_t>(want) > buf_.size()) buf_.resize(static_cast<size_t>(want));
    sockaddr_nl from{};
    socklen_t from_len = sizeof from;
    got = ::recvfrom(fd_, buf_.data(), buf_.size(), MSG_DONTWAIT,
                     reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return SysError("recvfrom", errno);
    if (from.nl_pid != 0) continue;  // only the kernel answers
    return {};
  }
}

base::Error NetlinkSocket::Exchange(const base::Context& ctx, NetlinkRequest& request,
                                    const std::function<void(const nlmsghdr*)>& on_msg) {
  std::vector<char>& bytes = request.bytes();
  auto* hdr = reinterpret_cast<nlmsghdr*>(bytes.data());
  hdr->nlmsg_len = static_cast<uint32_t>(bytes.size());
  hdr->nlmsg_seq = ++seq_;
  const bool dump = (hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
  // A single answer ends with the kernel's acknowledgement.
  if (!dump) hdr->nlmsg_flags |= NLM_F_ACK;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return SysError("sendto", errno);

  for (;;) {
    ssize_t n = 0;
    if (base::Error e = Receive(ctx, n)) return e;
    int len = static_cast<int>(n);
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.data()); NLMSG_OK(h, len);
         h = NLMSG_NEXT(h, len)) {
      if (h->nlmsg_seq != seq_ || h->nlmsg_pid != port_) continue;
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
          return base::Error(what_ + ": netlink: short error message");
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (e->error == 0) return {};
        return SysError("netlink", -e->error);
      }
      on_msg(h);
    }
  }
}

NetlinkAttrs::Iterator& NetlinkAttrs::Iterator::operator++() {
  at_ += NLA_ALIGN(static_cast<size_t>(NLA_HDRLEN) + attr_.size);
  if (at_ > end_) at_ = end_;
  Settle();
  return *this;
}

void NetlinkAttrs::Iterator::Settle() {
  if (end_ - at_ < static_cast<ptrdiff_t>(NLA_HDRLEN)) {
    at_ = end_;
    return;
  }
  nlattr a;
  std::memcpy(&a, at_, sizeof a);
  if (a.nla_len < NLA_HDRLEN || a.nla_len > end_ - at_) {
    at_ = end_;
    return;
  }
  attr_.type = a.nla_type & NLA_TYPE_MASK;
  attr_.data = at_ + NLA_HDRLEN;
  attr_.size = a.nla_len - NLA_HDRLEN;
}

std::string_view NetlinkAttr::Text() const {
  const char* p = reinterpret_cast<const char*>(data);
  return std::string_view(p, strnlen(p, size));
}

}  // namespace tna::platform
