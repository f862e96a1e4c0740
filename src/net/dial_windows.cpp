// TCP dialing on Windows: a non-blocking connect whose completion, like cancellation, is an
// event the dial waits on.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "net/dial_sys.h"
#include "net/winsock_windows.h"
#include "platform/text/text_windows.h"

namespace tna::net::dialsys {

// Parses a numeric host and port into an Endpoint and opens a TCP connection to it, with Winsock
// events in place of polling. ConnectOne ties the socket's connect result to one event and waits
// for that or the Waker's event, checking context and clock before each wait. On success the
// socket passes to the caller in blocking mode; on failure socket and event are already released.
// The assertion keeps NumericEndpoint's copy into addr within bounds.
static_assert(sizeof(sockaddr_storage) <= sizeof(Endpoint::addr));

void Init() { EnsureSockets(); }

bool NumericEndpoint(const std::string& host, const std::string& port, Endpoint& out) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(platform::win::Wide(host).c_str(), platform::win::Wide(port).c_str(), &hints,
                   &list) != 0 ||
      list == nullptr) {
    return false;
  }
  std::memcpy(out.addr, list->ai_addr, list->ai_addrlen);
  out.len = static_cast<int>(list->ai_addrlen);
  wchar_t wtext[NI_MAXHOST];
  // The host as given stands in when the address cannot be turned back into text.
  std::string text = host;
  if (GetNameInfoW(list->ai_addr, static_cast<socklen_t>(list->ai_addrlen), wtext, NI_MAXHOST,
                   nullptr, 0, NI_NUMERICHOST) == 0) {
    text = platform::win::Narrow(wtext);
  }
  FreeAddrInfoW(list);
  const bool v6 = text.find(':') != std::string::npos;
  out.text = (v6 ? "[" + text + "]" : text) + ":" + port;
  return true;
}

Waker::Waker() {
  // Manual-reset and initially unset: once Wake sets it, it stays set, so later waits on this
  // Waker end at once as well.
  handles_[0] = reinterpret_cast<intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

Waker::~Waker() {
  if (handles_[0]) CloseHandle(reinterpret_cast<HANDLE>(handles_[0]));
}

void Waker::Wake() const {
  if (handles_[0]) SetEvent(reinterpret_cast<HANDLE>(handles_[0]));
}

base::Expected<intptr_t> ConnectOne(const base::Context& ctx, const Endpoint& ep,
                                    Clock::time_point until, const Waker& wake) {
  const std::string prefix = "dial tcp " + ep.text + ": ";
  const auto* addr = reinterpret_cast<const sockaddr*>(ep.addr);
  SOCKET s = WSASocketW(addr->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)
    return base::Fail(prefix + "socket: " + platform::win::ErrorText(WSAGetLastError()));
  WSAEVENT ready = WSACreateEvent();
  // Callers build the error text before the body runs, so the cleanup calls here cannot overwrite
  // the WSAGetLastError code it reports.
  auto fail = [&](std::string why) {
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(ready);
    closesocket(s);
    return base::Fail(prefix + why);
  };
  // Makes the socket non-blocking until the event selection is dropped.
  if (WSAEventSelect(s, ready, FD_CONNECT) != 0)
    return fail("connectex: " + platform::win::ErrorText(WSAGetLastError()));

  if (connect(s, addr, ep.len) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return fail("connectex: " + platform::win::ErrorText(err));
    HANDLE cancel = reinterpret_cast<HANDLE>(wake.handles_[0]);
    for (;;) {
      if (ctx.Done()) return fail(EndedText(ctx));
      auto now = Clock::now();
      if (now >= until) return fail("i/o timeout");
      // An unlimited deadline waits without a timeout. Otherwise the time is rounded up, so 0.3 ms
      // left waits 1 ms instead of spinning on 0, and capped below INFINITE; a wait cut short by
      // the cap just goes round again.
      DWORD wait =
          until == Clock::time_point::max()
              ? INFINITE
              : static_cast<DWORD>(std::min<long long>(
                    std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0x7fffffff));
      HANDLE events[2] = {ready, cancel};
      DWORD r = WaitForMultipleObjects(cancel ? 2 : 1, events, FALSE, wait);
      // Only index 0, the connect event, goes on. A cancellation or a timeout returns to the top,
      // where ctx and the clock choose the error.
      if (r != WAIT_OBJECT_0) continue;
      WSANETWORKEVENTS happened{};
      if (WSAEnumNetworkEvents(s, ready, &happened) != 0)
        return fail("connectex: " + platform::win::ErrorText(WSAGetLastError()));
      if (!(happened.lNetworkEvents & FD_CONNECT)) continue;
      if (int e = happened.iErrorCode[FD_CONNECT_BIT]; e != 0)
        return fail("connectex: " + platform::win::ErrorText(e));
      break;
    }
  }
  // Hand the connection out in blocking mode, as a plain socket: dropping the event selection
  // allows it.
  u_long blocking = 0;
  if (WSAEventSelect(s, nullptr, 0) != 0 || ioctlsocket(s, FIONBIO, &blocking) != 0)
    return fail("ioctlsocket: " + platform::win::ErrorText(WSAGetLastError()));
  WSACloseEvent(ready);
  return static_cast<intptr_t>(s);
}

void CloseSocket(intptr_t socket) { closesocket(static_cast<SOCKET>(socket)); }

}  // namespace tna::net::dialsys
