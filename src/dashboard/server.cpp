#include "dashboard/server.h"

#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "base/ticker.h"
#include "dashboard/http_listener.h"
#include "dashboard/listen_address.h"
#include "dashboard/routes.h"
#include "platform/clock/clock.h"
#include "platform/log/log.h"

namespace tna::dashboard {

namespace asio = boost::asio;

Server::Server(agent::Agent agent, std::chrono::nanoseconds interval, bool sendAPI)
    : agent_(std::move(agent)), interval_(interval), sendAPI_(sendAPI) {}

std::shared_ptr<Server> New(agent::Agent agent, std::chrono::nanoseconds interval, bool sendAPI) {
  return std::make_shared<Server>(std::move(agent), interval, sendAPI);
}

base::Error Server::Run(const base::Context& ctx, const std::string& addr) {
  auto target = ResolveListenAddress(addr);
  if (!target) return target.error();
  const bool loopbackOnly = IsLoopback(target->endpoint.address());

  asio::io_context io(1);
  auto self = shared_from_this();
  auto listener = HttpListener::Open(io, *target, [self, loopbackOnly](const Request& req) {
    const auto& history = self->agent_.HistorySettings();
    return Route(req, self->state_, loopbackOnly, history ? &*history : nullptr);
  });
  if (!listener) return listener.error();
  if (ctx.Done()) return base::Error();

  // Detached: Run must not wait for a collection under way, and the thread keeps the server
  // alive through its own reference.
  std::thread([self, ctx] { self->collectLoop(ctx); }).detach();

  auto stop = [&io, l = *listener] {
    l->Close();
    io.stop();
  };
  asio::steady_timer deadline(io);
  if (ctx.Deadline() != base::Context::Clock::time_point::max()) {
    deadline.expires_at(ctx.Deadline());
    deadline.async_wait([stop](boost::system::error_code ec) {
      if (!ec) stop();
    });
  }
  (*listener)->Start();
  // Declared after `io`, so it is gone before `io` is.
  auto watcher = ctx.OnCancel([&io, stop] { asio::post(io, stop); });
  io.run();
  return base::Error();
}

void Server::collectLoop(const base::Context& ctx) {
  collect(ctx);
  base::Ticker ticker(interval_);
  while (ticker.Wait(ctx)) collect(ctx);
}

void Server::collect(const base::Context& ctx) {
  // Published before the remote write push: a receiver that does not answer never holds the
  // page's snapshot back.
  agent_.Cycle(ctx, sendAPI_, export_::Exposition::kRender, [&](agent::CycleResult& cycle) {
    const auto at = cycle.Collected;
    auto localTime = model::Time::FromSystem(at, platform::ToLocal(at).offset_seconds);
    snapshotState next = NewSnapshot(std::move(cycle.Payload), localTime, sendAPI_);
    if (cycle.Report) {
      ApplyReport(next, *cycle.Report);
      if (!next.LastSentOK)
        platform::Log("dashboard collection send/cache status: " + cycle.Report->Error.text());
    }
    state_.Publish(std::move(next), std::move(cycle.Metrics));
  });
}

}  // namespace tna::dashboard
