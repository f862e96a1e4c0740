#include "net/resolver.h"

// Both systems parse address literals with inet_pton; only its header differs.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tna::net {

namespace {

// Shared by the caller and the worker; whoever lets go last frees it.
struct PendingLookup {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Expected<std::vector<std::string>> result;
};

base::Error LookupEnded(const std::string& host, const base::Context& ctx) {
  base::Error why = ctx.Err();
  if (!why || why.kind() == base::ErrorKind::kDeadlineExceeded)
    return base::Error::Wrap("lookup " + host + ": i/o timeout", why);
  return base::Error::Wrap("lookup " + host + ": " + why.text(), why);
}

}  // namespace

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  const size_t zone = host.find('%');
  if (zone == 0 || zone + 1 == host.size()) return false;
  return inet_pton(AF_INET6, host.substr(0, zone).c_str(), buf) == 1;
}

base::Expected<std::vector<std::string>> LookupHost(const base::Context& ctx,
                                                    const std::string& host) {
  if (ctx.Done()) return std::unexpected(LookupEnded(host, ctx));

  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, host] {
      auto result = SystemLookupHost(host);
      std::lock_guard lock(pending->mu);
      pending->result = std::move(result);
      pending->done = true;
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return base::Fail("lookup " + host + ": " + e.what());
  }

  // Declared before the lock so that the lock is let go first: the callback takes it.
  auto wake = ctx.OnCancel([pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  // Cancellation wakes the wait through the callback; the deadline through wait_until.
  auto finished = [&] { return pending->done || ctx.Done(); };
  if (ctx.Deadline() == base::Context::Clock::time_point::max()) {
    pending->cv.wait(lock, finished);
  } else {
    pending->cv.wait_until(lock, ctx.Deadline(), finished);
  }
  if (pending->done) return std::move(pending->result);
  return std::unexpected(LookupEnded(host, ctx));
}

}  // namespace tna::net
