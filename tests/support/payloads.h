#pragma once

#include <cstdint>
#include <string>

#include "model/payload.h"

// Payloads of collections that tests and benchmarks share.
namespace tna::testing {

// A busy office desktop on Windows: ten results of every probe kind with realistic values
// (failures with error texts, a URL with "&", latency under load around the downloads), six
// interfaces with addresses, flags and counters, one disk, filled identity lists.
model::Payload BusyDesktop();

// The payload of the dashboard page's fullest fixture (tests/browser/fixtures/wifi-vpn.json):
// every probe kind, disks, interfaces with their Wi-Fi association and a VPN, temperature,
// non-ASCII text. Ends the program, saying why, when the fixture does not decode.
model::Payload FullPayload();

// A hop of a traced path: 3 probes, all answered unless `loss` is 100 (a silent hop, without
// latency), the loss and average latency as given.
model::PathHop TracedHop(int64_t ttl, const std::string& address, double loss, double latency_ms,
                         bool provider_edge = false);

// A diagnosis with every figure the exports write: a gateway that answers with some loss, one
// traced path with the provider's edge and a last hop, and the verdict `layer`.
model::Diagnosis FullDiagnosis(const char* layer);

}  // namespace tna::testing
