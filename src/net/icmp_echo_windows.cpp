// Echoes on Windows: IcmpSendEcho2 / Icmp6SendEcho2, each echo in flight with an event of its
// own, so many wait at once; the stop is one more event. Needs no privileges.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <icmpapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <thread>

#include "net/icmp_echo.h"
#include "net/resolver.h"
#include "net/winsock_windows.h"
#include "platform/text/text_windows.h"

namespace tna::net {

namespace {

constexpr size_t kPayload = 24;

// Icmp6SendEcho2's answer, as the Windows SDK lays it out (MinGW's headers lack it, and do
// not pack the address).
#pragma pack(push, 1)
struct Address6 {
  USHORT port;
  ULONG flowinfo;
  USHORT words[8];
  ULONG scope_id;
};
#pragma pack(pop)
struct EchoReply6 {
  Address6 Address;
  ULONG Status;
  unsigned int RoundTripTime;
};
static_assert(sizeof(Address6) == 26 && offsetof(EchoReply6, Status) == 28);
// An answer, the quoted request of an error answer, and the status block the call keeps there.
constexpr size_t kReplySize = sizeof(EchoReply6) + sizeof(ICMP_ECHO_REPLY) + kPayload + 64;
// WaitForMultipleObjects takes 64 handles; one is the stop's.
constexpr size_t kMaxInFlight = MAXIMUM_WAIT_OBJECTS - 1;

struct Request {
  HANDLE event = nullptr;
  uint16_t id = 0;
  EchoSocket::Clock::time_point at;
  alignas(8) unsigned char reply[kReplySize] = {};
};

std::string Text4(IPAddr a) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr in{};
  in.s_addr = a;
  InetNtopA(AF_INET, &in, text, sizeof text);
  return text;
}

std::string Text6(const USHORT words[8]) {
  char text[INET6_ADDRSTRLEN] = {};
  in6_addr in{};
  std::memcpy(&in, words, sizeof in);
  InetNtopA(AF_INET6, &in, text, sizeof text);
  return text;
}

bool Classify(IP_STATUS status, EchoAnswer::Kind& kind) {
  switch (status) {
    case IP_SUCCESS:
      kind = EchoAnswer::Kind::kReply;
      return true;
    case IP_TTL_EXPIRED_TRANSIT:
      kind = EchoAnswer::Kind::kTimeExceeded;
      return true;
    case IP_DEST_NET_UNREACHABLE:
    case IP_DEST_HOST_UNREACHABLE:
    case IP_DEST_PROT_UNREACHABLE:
    case IP_DEST_PORT_UNREACHABLE:  // IP_DEST_NO_ROUTE and IP_DEST_ADDR_UNREACHABLE alike
      kind = EchoAnswer::Kind::kUnreachable;
      return true;
    default:  // timed out, or failed without an answer
      return false;
  }
}

}  // namespace

struct EchoSocket::Impl {
  HANDLE icmp = INVALID_HANDLE_VALUE;
  HANDLE stop = nullptr;  // set when the caller's context is cancelled
  bool v6 = false;
  IPAddr destination4 = 0;
  sockaddr_in6 destination6{};
  DWORD limit_ms = 1000;
  std::vector<std::unique_ptr<Request>> pending;
  std::vector<bool> sent;

  ~Impl() {
    if (pending.empty()) {
      Close(icmp, stop, {});
      return;
    }
    // The system writes into the answer buffers until each event fires: they go to a thread
    // that waits for that, so the caller returns at once.
    auto handoff = [icmp = icmp, stop = stop, pending = std::move(pending),
                    limit = limit_ms]() mutable {
      std::vector<HANDLE> events;
      for (auto& r : pending) events.push_back(r->event);
      WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), TRUE, limit + 1000);
      Close(icmp, stop, std::move(pending));
    };
    try {
      std::thread(std::move(handoff)).detach();
    } catch (const std::system_error&) {
      handoff();
    }
  }

  static void Close(HANDLE icmp, HANDLE stop, std::vector<std::unique_ptr<Request>> requests) {
    if (icmp != INVALID_HANDLE_VALUE) IcmpCloseHandle(icmp);
    if (stop) CloseHandle(stop);
    for (auto& r : requests) CloseHandle(r->event);
  }

  // The answer of a finished request, if it got one.
  bool Parse(Request& r, EchoAnswer& a) {
    IP_STATUS status;
    if (v6) {
      Icmp6ParseReplies(r.reply, kReplySize);
      const auto* reply = reinterpret_cast<const EchoReply6*>(r.reply);
      status = reply->Status;
      a.from = Text6(reply->Address.words);
    } else {
      IcmpParseReplies(r.reply, kReplySize);
      const auto* reply = reinterpret_cast<const ICMP_ECHO_REPLY*>(r.reply);
      status = reply->Status;
      a.from = Text4(reply->Address);
    }
    a.id = r.id;
    return Classify(status, a.kind);
  }
};

EchoSocket::EchoSocket() = default;
EchoSocket::EchoSocket(EchoSocket&&) noexcept = default;
EchoSocket& EchoSocket::operator=(EchoSocket&&) noexcept = default;
EchoSocket::~EchoSocket() = default;

base::Expected<EchoSocket> EchoSocket::Open(const std::string& address,
                                            std::chrono::milliseconds answer_limit) {
  EnsureSockets();
  if (!IsAddressLiteral(address)) return base::Fail("echo " + address + ": not an IP address");
  auto impl = std::make_unique<Impl>();
  impl->limit_ms = static_cast<DWORD>(std::clamp<int64_t>(answer_limit.count(), 1, 60'000));
  // Numeric only, zones included ("fe80::1%12"): a gateway may be link-local.
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  ADDRINFOW* list = nullptr;
  if (GetAddrInfoW(platform::win::Wide(address).c_str(), nullptr, &hints, &list) != 0 ||
      list == nullptr) {
    return base::Fail("echo " + address + ": not an IP address");
  }
  if (list->ai_family == AF_INET) {
    impl->destination4 = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr;
  } else {
    std::memcpy(&impl->destination6, list->ai_addr,
                std::min(sizeof impl->destination6, size_t{list->ai_addrlen}));
    impl->v6 = true;
  }
  FreeAddrInfoW(list);
  impl->icmp = impl->v6 ? Icmp6CreateFile() : IcmpCreateFile();
  if (impl->icmp == INVALID_HANDLE_VALUE)
    return base::Fail("echo " + address + ": " + platform::win::ErrorText(GetLastError()));
  impl->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!impl->stop)
    return base::Fail("echo " + address + ": " + platform::win::ErrorText(GetLastError()));
  EchoSocket s;
  s.impl_ = std::move(impl);
  return s;
}

EchoMethod EchoSocket::method() const { return EchoMethod::kIcmp; }

base::Error EchoSocket::Send(uint16_t id, int ttl) {
  Impl& s = *impl_;
  const std::string prefix =
      "echo to " + (s.v6 ? Text6(reinterpret_cast<const USHORT*>(&s.destination6.sin6_addr))
                         : Text4(s.destination4));
  if (ttl < 1 || ttl > 255) return base::Error(prefix + ": hop limit out of range");
  if (id < s.sent.size() && s.sent[id]) return base::Error();  // the first one counts
  if (s.pending.size() >= kMaxInFlight) return base::Error(prefix + ": too many echoes at once");
  auto r = std::make_unique<Request>();
  r->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!r->event) return base::Error(prefix + ": " + platform::win::ErrorText(GetLastError()));
  r->id = id;
  IP_OPTION_INFORMATION options{};
  options.Ttl = static_cast<UCHAR>(ttl);
  unsigned char payload[kPayload] = {};
  r->at = Clock::now();
  DWORD rc;
  if (s.v6) {
    sockaddr_in6 source{};
    source.sin6_family = AF_INET6;
    rc = Icmp6SendEcho2(s.icmp, r->event, nullptr, nullptr, &source, &s.destination6, payload,
                        kPayload, &options, r->reply, kReplySize, s.limit_ms);
  } else {
    rc = IcmpSendEcho2(s.icmp, r->event, nullptr, nullptr, s.destination4, payload, kPayload,
                       &options, r->reply, kReplySize, s.limit_ms);
  }
  if (rc == 0) {
    const DWORD err = GetLastError();
    if (err != ERROR_IO_PENDING) {
      CloseHandle(r->event);
      return base::Error(prefix + ": " + platform::win::ErrorText(err));
    }
  } else {
    SetEvent(r->event);  // answered at once
  }
  if (id >= s.sent.size()) s.sent.resize(size_t{id} + 1);
  s.sent[id] = true;
  s.pending.push_back(std::move(r));
  return base::Error();
}

base::Expected<std::vector<EchoAnswer>> EchoSocket::Receive(const base::Context& ctx,
                                                            Clock::time_point until) {
  Impl& s = *impl_;
  ResetEvent(s.stop);
  const HANDLE stop = s.stop;
  auto subscription = ctx.OnCancel([stop] { SetEvent(stop); });
  until = std::min(until, ctx.Deadline());
  std::vector<EchoAnswer> answers;
  for (;;) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      Request& r = **it;
      if (WaitForSingleObject(r.event, 0) != WAIT_OBJECT_0) {
        ++it;
        continue;
      }
      EchoAnswer a;
      if (s.Parse(r, a)) {
        a.rtt = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - r.at);
        answers.push_back(std::move(a));
      }
      CloseHandle(r.event);
      it = s.pending.erase(it);
    }
    if (!answers.empty()) return answers;
    const auto now = Clock::now();
    if (now >= until) return answers;
    std::vector<HANDLE> handles = {stop};
    for (auto& r : s.pending) handles.push_back(r->event);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                           static_cast<DWORD>(std::min<int64_t>(wait, 0x7fffffff)));
  }
}

}  // namespace tna::net
