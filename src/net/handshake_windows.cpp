// Handshake timing on Windows: non-blocking connects, each signalling an event of its own,
// waited for together with a cancellation event.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <vector>

#include "net/dial.h"
#include "net/dial_sys.h"
#include "net/handshake.h"
#include "platform/text/text_windows.h"

namespace tna::net {

// Measures TCP handshakes to one numeric address with non-blocking connects, each tied to its own
// event. Open prepares the address and a wake event; Start files a connect under pending, or under
// ended when it finished at once. Wait returns ended first, and otherwise waits on the pending
// events plus the wake event until a connect finishes, the time is up or the context ends. Socket
// and event are released together by Reset once a result is taken. The assertion leaves room for
// the wake event beside kMaxPending handshakes in a single WaitForMultipleObjects call.
static_assert(HandshakeTimer::kMaxPending < MAXIMUM_WAIT_OBJECTS);

namespace {

struct Attempt {
  SOCKET socket;
  WSAEVENT ready;
  HandshakeTimer::Clock::time_point start;
};

// A reset instead of the FIN exchange: fewer packets, and no TIME_WAIT on either side.
void Reset(const Attempt& a) {
  // The socket is detached from the event first, so that it no longer refers to the event when
  // that is closed.
  WSAEventSelect(a.socket, nullptr, 0);
  WSACloseEvent(a.ready);
  linger off{1, 0};
  setsockopt(a.socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off), sizeof off);
  closesocket(a.socket);
}

}  // namespace

struct HandshakeTimer::Impl {
  dialsys::Endpoint endpoint;
  HANDLE wake = nullptr;
  std::vector<Attempt> pending;
  // Ended before any wait: connects that failed at once.
  std::vector<Outcome> ended;

  ~Impl() {
    // Handshakes still under way are reset here, and their results are lost.
    for (const Attempt& a : pending) Reset(a);
    if (wake) CloseHandle(wake);
  }

  base::Error Failed(int err) const {
    return base::Error("dial tcp " + endpoint.text +
                       ": connectex: " + platform::win::ErrorText(err));
  }
};

HandshakeTimer::HandshakeTimer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HandshakeTimer::HandshakeTimer(HandshakeTimer&&) noexcept = default;
HandshakeTimer& HandshakeTimer::operator=(HandshakeTimer&&) noexcept = default;
HandshakeTimer::~HandshakeTimer() = default;

base::Expected<HandshakeTimer> HandshakeTimer::Open(const std::string& address) {
  // Winsock must be started before NumericEndpoint, whose address functions belong to it.
  dialsys::Init();
  auto split = SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  auto impl = std::make_unique<Impl>();
  if (!dialsys::NumericEndpoint(split->host, split->port, impl->endpoint))
    return base::Fail("address " + address + ": not a numeric host and port");
  // Auto-reset: a wait that ends because of this event also clears it, so a past cancellation does
  // not keep waking later waits.
  impl->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!impl->wake) return base::Fail("CreateEvent: " + platform::win::ErrorText(GetLastError()));
  return HandshakeTimer(std::move(impl));
}

base::Error HandshakeTimer::Start() {
  Impl& s = *impl_;
  if (s.pending.size() >= kMaxPending) return base::Error("too many handshakes under way");
  const auto* addr = reinterpret_cast<const sockaddr*>(s.endpoint.addr);
  SOCKET sock = WSASocketW(addr->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                           WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (sock == INVALID_SOCKET)
    return base::Error("socket: " + platform::win::ErrorText(WSAGetLastError()));
  Attempt a{sock, WSACreateEvent(), {}};
  if (a.ready == WSA_INVALID_EVENT) {
    closesocket(sock);
    return base::Error("WSACreateEvent: " + platform::win::ErrorText(WSAGetLastError()));
  }
  // Makes the socket non-blocking.
  if (WSAEventSelect(sock, a.ready, FD_CONNECT) != 0) {
    // The text is built before Reset, whose Winsock calls may replace the last error code.
    base::Error err("WSAEventSelect: " + platform::win::ErrorText(WSAGetLastError()));
    Reset(a);
    return err;
  }
  // Taken after the socket and event are set up, so their cost stays out of the measured time.
  a.start = Clock::now();
  if (connect(sock, addr, s.endpoint.len) == 0) {
    s.ended.push_back({a.start, Clock::now() - a.start, {}});
    Reset(a);
  } else if (int err = WSAGetLastError(); err == WSAEWOULDBLOCK) {
    s.pending.push_back(a);
  } else {
    s.ended.push_back({a.start, Clock::now() - a.start, s.Failed(err)});
    Reset(a);
  }
  return {};
}

size_t HandshakeTimer::Pending() const { return impl_->pending.size() + impl_->ended.size(); }

std::vector<HandshakeTimer::Outcome> HandshakeTimer::Wait(const base::Context& ctx,
                                                          Clock::time_point until) {
  Impl& s = *impl_;
  std::vector<Outcome> out = std::move(s.ended);
  s.ended.clear();
  if (!out.empty() || s.pending.empty()) {
    // Nothing to wait for but the time: sleep like the context does.
    if (out.empty()) ctx.SleepUntil(until);
    return out;
  }
  auto wake = ctx.OnCancel([event = s.wake] { SetEvent(event); });
  std::vector<HANDLE> events;
  events.reserve(s.pending.size() + 1);
  while (out.empty() && !ctx.Done()) {
    const auto now = Clock::now();
    const auto end = std::min(until, ctx.Deadline());
    if (now >= end) break;
    // Rounded up, so 0.3 ms left becomes 1 ms and not a spinning 0, and capped so that a long
    // finite wait cannot equal INFINITE.
    const DWORD wait =
        end == Clock::time_point::max()
            ? INFINITE
            : static_cast<DWORD>(std::min<long long>(
                  std::chrono::ceil<std::chrono::milliseconds>(end - now).count(), 0x7fffffff));
    events.clear();
    for (const auto& a : s.pending) events.push_back(a.ready);
    // The wake event goes last, which keeps it behind the handshakes: when several are signalled,
    // the wait reports the lowest index.
    events.push_back(s.wake);
    const DWORD r =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, wait);
    const auto seen = Clock::now();
    if (r == WAIT_FAILED) break;
    // The end may still lie ahead when the capped wait runs out, so the loop head decides.
    if (r == WAIT_TIMEOUT) continue;
    size_t kept = 0;
    // The wait names just one signalled event, yet several connects may have finished, so each
    // attempt is asked for its own record.
    for (size_t i = 0; i < s.pending.size(); ++i) {
      const Attempt a = s.pending[i];
      WSANETWORKEVENTS happened{};
      if (WSAEnumNetworkEvents(a.socket, a.ready, &happened) != 0 ||
          !(happened.lNetworkEvents & FD_CONNECT)) {
        // Attempts without a connect result move down to close gaps: if the first of three ended,
        // the others take slots 0 and 1 and resize(2) follows.
        s.pending[kept++] = a;
        continue;
      }
      const int err = happened.iErrorCode[FD_CONNECT_BIT];
      // The time runs to the moment the wait returned, so it includes any delay before this thread
      // ran again.
      out.push_back({a.start, seen - a.start, err == 0 ? base::Error() : s.Failed(err)});
      Reset(a);
    }
    s.pending.resize(kept);
  }
  return out;
}

}  // namespace tna::net
