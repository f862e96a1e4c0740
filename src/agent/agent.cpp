#include "agent/agent.h"

namespace tna::agent {

Agent Agent::New(config::Config cfg) {
  std::string cache_path = cfg.CachePath();
  cfg.Agent.ID = resolveAgentID(cfg.Agent.ID, cache_path);
  Agent a;
  a.client_ = api::Client::NewClient(cfg.Server.URL, cfg.Server.Token);
  a.queue_ = cache::Queue(cache_path);
  a.exporter_ = std::make_shared<export_::Exporter>(cfg.Export);
  a.cfg_ = std::move(cfg);
  return a;
}

}  // namespace tna::agent
