#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/payload.h"
#include "model/payload_decoder.h"

namespace tna::export_::testing {

// The payload of the dashboard page's full fixture: every probe kind, disks, interfaces,
// temperature, non-ASCII text.
inline model::Payload FullPayload() {
  std::ifstream in(std::string(TNA_BROWSER_FIXTURES) + "/full.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto p = model::DecodePayload(nlohmann::json::parse(text)["payload"].dump());
  EXPECT_TRUE(p.has_value()) << p.error().text();
  return p ? *p : model::Payload{};
}

// A diagnosis with every figure the exports write: a gateway that answers with some loss, one
// traced path with the provider's edge and a last hop, and the verdict `layer`.
inline model::Diagnosis FullDiagnosis(const char* layer) {
  model::Diagnosis d;
  d.Gateway = model::GatewayTest{.Address = "192.168.0.1",
                                 .Method = "icmp",
                                 .Sent = 4,
                                 .Received = 3,
                                 .PacketLoss = 25,
                                 .LatencyMS = 1.5,
                                 .MinLatencyMS = 1,
                                 .MaxLatencyMS = 2,
                                 .JitterMS = 0.4};
  model::PathTrace t;
  t.Name = "Cloudflare";
  t.Target = t.Address = "1.1.1.1";
  t.Method = "icmp";
  t.Reached = true;
  t.Hops.emplace();
  for (int ttl = 1; ttl <= 3; ++ttl) {
    model::PathHop h;
    h.TTL = ttl;
    h.Address = ttl == 1 ? "192.168.0.1" : ttl == 2 ? "203.0.113.1" : "1.1.1.1";
    h.Sent = h.Received = 3;
    h.LatencyMS = h.MinLatencyMS = h.MaxLatencyMS = 2.0 * ttl;
    h.ProviderEdge = ttl == 2;
    t.Hops->push_back(h);
  }
  d.Paths = std::vector<model::PathTrace>{t};
  d.Verdict = {.Layer = layer, .Evidence = "evidência"};
  return d;
}

}  // namespace tna::export_::testing
