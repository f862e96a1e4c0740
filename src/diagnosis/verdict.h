#pragma once

#include <string>
#include <vector>

#include "model/payload.h"

namespace tna::diagnosis {

// What video calls tolerate, from Microsoft's network requirements for Teams: from the PC to
// the service's edge at most 100 ms round trip, 1 % loss and 30 ms jitter, of which the path
// beyond the customer's own network takes 60 ms, 0.1 % and 15 ms; a burst of loss over 10 %
// within 200 ms already breaks a call. What is left of the budget bounds the local network.
struct Thresholds {
  // The gateway: four echoes 100 ms apart, so one lost echo is a burst of 25 %.
  double gateway_loss_percent = 10;
  double gateway_latency_ms = 40;  // 100 ms of the whole path less the 60 ms beyond
  double gateway_jitter_ms = 15;   // 30 ms less the 15 ms beyond
  // The path: any loss that persists to the destination (three probes per hop).
  double path_loss_percent = 1;
  double path_latency_ms = 100;
  // A target's own ping: the burst rule, as for the gateway.
  double target_loss_percent = 10;
  // Name lookups: slow beyond what the page already calls slow.
  double dns_ms = 250;
  // Wi-Fi: voice and video need -67 dBm or better, as wireless design guides for calls say.
  int wifi_signal_dbm = -67;
};

// One traced target, as the verdict sees it.
struct TracedTarget {
  std::string name;
  std::string host;
  const model::PathTrace* trace = nullptr;  // made in this collection; null when not traced
  bool lookup_failed = false;
};

struct VerdictInput {
  const model::Payload* payload = nullptr;      // results, interfaces, identity
  const model::GatewayTest* gateway = nullptr;  // null when there was no gateway to test
  bool gateway_answered_before = false;  // this gateway answered echoes in an earlier collection
  std::vector<TracedTarget> traced;
  // The Wi-Fi signal of the primary interface, dBm; 0 when not known or not Wi-Fi.
  int wifi_signal_dbm = 0;
  std::string wifi_name;
};

// The first layer that fails, in order: link, local network, provider, DNS, destination;
// "ok" when none does. The evidence is the sentence the page shows, in Portuguese.
model::Verdict Judge(const VerdictInput& in, const Thresholds& limits = {});

}  // namespace tna::diagnosis
