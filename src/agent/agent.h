#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "cache/queue.h"
#include "config/config.h"
#include "export/exporter.h"
#include "model/payload.h"

namespace tna::agent {

// What one delivery did.
struct SendReport {
  bool ServerEnabled = false;
  bool ServerOnline = false;
  bool Queued = false;
  int64_t QueueDepth = 0;
  int64_t SentCached = 0;
  std::string Error;
};

// The agent: configuration with the effective identifier, API client and cache queue.
// Built once; every operation works on it without changing it.
class Agent {
 public:
  static Agent New(config::Config cfg);

  model::Payload Collect(const base::Context& stop) const;
  base::Error RunOnce(const base::Context& stop) const;
  base::Error Run(const base::Context& stop) const;
  SendReport SendWithCache(const base::Context& stop, const model::Payload& payload) const;
  base::Error Send(const base::Context& stop, const model::Payload& payload) const;

  // After a collection and its delivery (`report` null when it was not delivered): counts the
  // delivery and builds the collection's Prometheus series, queued for remote write when that
  // is on and returned as exposition text when asked for.
  std::string Export(const model::Payload& payload, const SendReport* report,
                     export_::Exposition exposition) const;
  // Pushes what remote write has queued; no error when it is off or everything went out.
  base::Error PushRemoteWrite(const base::Context& stop) const;

  const config::Config& cfg() const { return cfg_; }

 private:
  config::Config cfg_;
  api::Client client_;
  cache::Queue queue_;
  // Shared by every copy: its counters and remote write buffer live as long as the process.
  std::shared_ptr<export_::Exporter> exporter_;
};

// The effective identifier: the configured one trimmed, or for "auto" the stored or derived one.
std::string resolveAgentID(const std::string& configured, const std::string& cachePath);
// Hardware addresses of non-loopback interfaces, as text, sorted.
std::vector<std::string> networkInterfacesForID();
std::string sanitizeID(const std::string& value);

}  // namespace tna::agent
