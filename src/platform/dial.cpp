#include "platform/dial.h"

#include <utility>

namespace tna::platform {

TcpConn::TcpConn(TcpConn&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

TcpConn& TcpConn::operator=(TcpConn&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

TcpConn::~TcpConn() { Close(); }

Expected<HostPort> SplitHostPort(const std::string& address) {
  auto fail = [&](const char* why) { return Fail("address " + address + ": " + why); };
  constexpr const char* kMissingPort = "missing port in address";
  constexpr const char* kTooManyColons = "too many colons in address";

  // The port starts after the last colon.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail(kMissingPort);

  HostPort out;
  size_t no_open_from = 0, no_close_from = 0;
  if (address[0] == '[') {
    // The first ']' must come just before the last ':'.
    const size_t end = address.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 == address.size()) return fail(kMissingPort);
    if (end + 1 != colon) return fail(address[end + 1] == ':' ? kTooManyColons : kMissingPort);
    out.host = address.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string::npos) return fail(kTooManyColons);
  }
  if (address.find('[', no_open_from) != std::string::npos) return fail("unexpected '[' in address");
  if (address.find(']', no_close_from) != std::string::npos) return fail("unexpected ']' in address");
  out.port = address.substr(colon + 1);
  return out;
}

}  // namespace tna::platform
