#pragma once

#ifndef __linux__
#error "Linux only: netlink sockets"
#endif

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

struct nlmsghdr;

// Linux only: one request to the kernel over a netlink socket and its answer, for the
// interface list and the routing table (rtnetlink) and the Wi-Fi links (generic netlink).
namespace tna::platform {

// A request message: the netlink header, then the body and attributes appended in order.
class NetlinkRequest {
 public:
  NetlinkRequest(uint16_t type, uint16_t flags);

  // Appends `size` bytes as they are (a fixed header such as ifinfomsg), padded to 4 bytes.
  void Append(const void* data, size_t size);
  template <class Body>
  void Append(const Body& body) {
    Append(&body, sizeof body);
  }
  // Appends one attribute of `type` holding `size` bytes.
  void Attribute(uint16_t type, const void* data, size_t size);
  void Attribute(uint16_t type, uint32_t value) { Attribute(type, &value, sizeof value); }
  void Attribute(uint16_t type, std::string_view text);  // with its terminating NUL

  std::vector<char>& bytes() { return bytes_; }

 private:
  std::vector<char> bytes_;
};

class NetlinkSocket {
 public:
  // `what` starts every error text ("list routes: recvfrom: ...").
  explicit NetlinkSocket(std::string what) : what_(std::move(what)) {}
  ~NetlinkSocket();
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;

  // Opens a socket of `protocol` (NETLINK_ROUTE, NETLINK_GENERIC).
  base::Error Open(int protocol);

  // Sends `request` and hands every answer message to `on_msg` until the answer ends: at the
  // end of a dump, at the acknowledgement, or at an error, which is returned with the
  // kernel's text ("... : no such device"; kind kNotFound when what was asked for does not
  // exist). Every wait ends with `ctx`.
  base::Error Exchange(const base::Context& ctx, NetlinkRequest& request,
                       const std::function<void(const nlmsghdr*)>& on_msg);

  // "<what>: <op>: <text of err>", of kind kNotFound for ENOENT.
  base::Error SysError(const char* op, int err) const;

 private:
  base::Error Receive(const base::Context& ctx, ssize_t& got);

  std::string what_;
  int fd_ = -1;
  uint32_t port_ = 0;
  uint32_t seq_ = 0;
  std::vector<char> buf_ = std::vector<char>(1 << 15);
};

// The attributes of a netlink message part, walked in order: `for (NetlinkAttr a :
// NetlinkAttrs(data, size))`. Attributes whose length runs past the end stop the walk.
struct NetlinkAttr {
  uint16_t type = 0;  // without the nested and byte-order flags
  const uint8_t* data = nullptr;
  size_t size = 0;

  // The value when it has at least the type's size, else `fallback`.
  template <class T>
  T As(T fallback = T{}) const;
  // The bytes up to the first NUL (or all of them).
  std::string_view Text() const;
};

class NetlinkAttrs {
 public:
  NetlinkAttrs(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  explicit NetlinkAttrs(const NetlinkAttr& nested) : NetlinkAttrs(nested.data, nested.size) {}

  class Iterator {
   public:
    Iterator(const uint8_t* at, const uint8_t* end) : at_(at), end_(end) { Settle(); }
    NetlinkAttr operator*() const { return attr_; }
    Iterator& operator++();
    bool operator!=(const Iterator& o) const { return at_ != o.at_; }

   private:
    void Settle();
    const uint8_t* at_;
    const uint8_t* end_;
    NetlinkAttr attr_;
  };
  Iterator begin() const { return Iterator(data_, data_ + size_); }
  Iterator end() const { return Iterator(data_ + size_, data_ + size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

template <class T>
T NetlinkAttr::As(T fallback) const {
  if (size < sizeof(T)) return fallback;
  T v;
  __builtin_memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace tna::platform
