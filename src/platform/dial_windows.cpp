// TCP dialing on Windows: a non-blocking connect whose completion, like cancellation, is an
// event the dial waits on.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/dial.h"
#include "platform/resolver.h"
#include "platform/win.h"

namespace tna::platform {

namespace {

using Clock = Context::Clock;

struct Endpoint {
  sockaddr_storage addr{};
  int len = 0;
  std::string text;  // "127.0.0.1:80", "[::1]:80"
};

// Parses an address literal (an IPv6 zone included); false for anything else.
bool numericEndpoint(const std::string& host, const std::string& port, Endpoint& out) {
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(win::Wide(host).c_str(), win::Wide(port).c_str(), &hints, &list) != 0 || list == nullptr) {
    return false;
  }
  std::memcpy(&out.addr, list->ai_addr, list->ai_addrlen);
  out.len = static_cast<int>(list->ai_addrlen);
  wchar_t wtext[NI_MAXHOST];
  std::string text = host;
  if (GetNameInfoW(list->ai_addr, static_cast<socklen_t>(list->ai_addrlen), wtext, NI_MAXHOST, nullptr, 0,
                   NI_NUMERICHOST) == 0) {
    text = win::Narrow(wtext);
  }
  FreeAddrInfoW(list);
  const bool v6 = text.find(':') != std::string::npos;
  out.text = (v6 ? "[" + text + "]" : text) + ":" + port;
  return true;
}

bool validPort(const std::string& port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  return !port.empty() && std::stoi(port) <= 65535;
}

// "i/o timeout" when the deadline passed, else the context's own text.
std::string endedText(const Context& ctx) {
  Error why = ctx.Err();
  if (!why || why.text() == Context::kDeadlineExceeded) return "i/o timeout";
  return why.text();
}

// One non-blocking connect, waited for until `until`, the end of `ctx` or `cancel` being set.
Expected<SOCKET> connectOne(const Context& ctx, const Endpoint& ep, Clock::time_point until, HANDLE cancel) {
  const std::string prefix = "dial tcp " + ep.text + ": ";
  SOCKET s = WSASocketW(ep.addr.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Fail(prefix + "socket: " + win::ErrorText(WSAGetLastError()));
  WSAEVENT ready = WSACreateEvent();
  auto fail = [&](std::string why) {
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(ready);
    closesocket(s);
    return Fail(prefix + why);
  };
  // Makes the socket non-blocking until the event selection is dropped.
  if (WSAEventSelect(s, ready, FD_CONNECT) != 0) return fail("connectex: " + win::ErrorText(WSAGetLastError()));

  if (connect(s, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return fail("connectex: " + win::ErrorText(err));
    for (;;) {
      if (ctx.Done()) return fail(endedText(ctx));
      auto now = Clock::now();
      if (now >= until) return fail("i/o timeout");
      DWORD wait = until == Clock::time_point::max()
                       ? INFINITE
                       : static_cast<DWORD>(std::min<long long>(
                             std::chrono::ceil<std::chrono::milliseconds>(until - now).count(), 0x7fffffff));
      HANDLE events[2] = {ready, cancel};
      DWORD r = WaitForMultipleObjects(cancel ? 2 : 1, events, FALSE, wait);
      if (r != WAIT_OBJECT_0) continue;
      WSANETWORKEVENTS happened{};
      if (WSAEnumNetworkEvents(s, ready, &happened) != 0) return fail("connectex: " + win::ErrorText(WSAGetLastError()));
      if (!(happened.lNetworkEvents & FD_CONNECT)) continue;
      if (int e = happened.iErrorCode[FD_CONNECT_BIT]; e != 0) return fail("connectex: " + win::ErrorText(e));
      break;
    }
  }
  // Hand the connection out in blocking mode, as a plain socket.
  WSAEventSelect(s, nullptr, 0);
  WSACloseEvent(ready);
  u_long blocking = 0;
  ioctlsocket(s, FIONBIO, &blocking);
  return s;
}

// Each address gets the time left divided by the addresses left, but at least 2 s where that
// much is left, so one silent address cannot use up the time of the others.
Clock::time_point partialDeadline(Clock::time_point now, Clock::time_point deadline, size_t left) {
  if (deadline == Clock::time_point::max()) return deadline;
  auto remaining = deadline - now;
  auto share = remaining / static_cast<int64_t>(left);
  constexpr auto kSaneMinimum = std::chrono::seconds(2);
  if (share < kSaneMinimum) share = std::min<Clock::duration>(remaining, kSaneMinimum);
  return now + share;
}

// Tries the endpoints in order; the first error when none connects.
Expected<SOCKET> dialEach(const Context& ctx, const std::vector<Endpoint>& endpoints, HANDLE cancel) {
  Error first;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const Endpoint& ep = endpoints[i];
    if (ctx.Done()) return Fail("dial tcp " + ep.text + ": " + endedText(ctx));
    auto now = Clock::now();
    auto until = partialDeadline(now, ctx.Deadline(), endpoints.size() - i);
    if (until <= now) {
      if (!first) first = Error("dial tcp " + ep.text + ": i/o timeout");
      break;
    }
    auto s = connectOne(ctx, ep, until, cancel);
    if (s) return s;
    if (!first) first = std::move(s.error());
  }
  return Fail(std::move(first));
}

}  // namespace

void TcpConn::Close() {
  if (handle_ != kNoHandle) closesocket(static_cast<SOCKET>(std::exchange(handle_, kNoHandle)));
}

Expected<TcpConn> DialTCP(const Context& ctx, const std::string& address, std::chrono::nanoseconds timeout) {
  win::EnsureSockets();
  auto split = SplitHostPort(address);
  if (!split) return Fail(Error::Wrap("dial tcp: " + split.error().text(), split.error()));
  const std::string& host = split->host;
  const std::string port = split->port.empty() ? "0" : split->port;
  if (!validPort(port)) return Fail("dial tcp: address " + port + ": invalid port");

  const Context dial_ctx = timeout > std::chrono::nanoseconds::zero() ? ctx.WithTimeout(timeout) : ctx;

  std::vector<Endpoint> endpoints;
  if (Endpoint ep; numericEndpoint(host, port, ep)) {
    endpoints.push_back(std::move(ep));
  } else {
    auto addresses = LookupHost(dial_ctx, host);
    if (!addresses) return Fail(Error::Wrap("dial tcp: " + addresses.error().text(), addresses.error()));
    for (const auto& text : *addresses) {
      if (Endpoint e; numericEndpoint(text, port, e)) endpoints.push_back(std::move(e));
    }
    if (endpoints.empty()) return Fail("dial tcp: lookup " + host + ": no such host");
  }

  HANDLE cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Expected<SOCKET> conn = Fail(Error());
  {
    auto wake_on_cancel = dial_ctx.OnCancel([cancel] { SetEvent(cancel); });
    conn = dialEach(dial_ctx, endpoints, cancel);
  }
  if (cancel) CloseHandle(cancel);
  if (!conn) return Fail(std::move(conn.error()));
  return TcpConn(static_cast<intptr_t>(*conn));
}

}  // namespace tna::platform
