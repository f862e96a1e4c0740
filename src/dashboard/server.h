#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "agent/agent.h"
#include "base/context.h"
#include "base/error.h"
#include "dashboard/snapshot.h"

namespace tna::dashboard {

// The dashboard mode: collects on the interval, delivers each collection when asked to, and
// serves the page and the latest snapshot over HTTP.
class Server : public std::enable_shared_from_this<Server> {
 public:
  Server(agent::Agent agent, std::chrono::nanoseconds interval, bool sendAPI);

  // Collects on the interval and serves on `addr` ("127.0.0.1:9090", "[::1]:9090", ":9090")
  // until `ctx` ends, then returns no error at once: open connections and a collection under
  // way are not waited for (the collection holds its own reference to the server). An address
  // that is taken (or refused) is tried again every 5 s, or every interval when that is
  // shorter, while the collections go on; it logs one line when it cannot listen and one when
  // it listens. Only an address that cannot be read or resolved is returned as the error.
  base::Error Run(const base::Context& ctx, const std::string& addr);

  // The current snapshot.
  std::shared_ptr<const PublishedSnapshot> Snapshot() const { return state_.Get(); }

 private:
  void collectLoop(const base::Context& ctx);
  void collect(const base::Context& ctx);

  const agent::Agent agent_;
  const std::chrono::nanoseconds interval_;
  const bool sendAPI_;
  SnapshotStore state_;
};

// A server over the agent; the snapshot starts as the zero record.
std::shared_ptr<Server> New(agent::Agent agent, std::chrono::nanoseconds interval, bool sendAPI);

}  // namespace tna::dashboard
