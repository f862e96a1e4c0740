#pragma once

#include "model/payload.h"

// Payloads of collections that tests and benchmarks share.
namespace tna::testing {

// A busy office desktop on Windows: ten results of every probe kind with realistic values
// (failures with error texts, a URL with "&", latency under load around the downloads), six
// interfaces with addresses, flags and counters, one disk, filled identity lists.
model::Payload BusyDesktop();

// The payload of the dashboard page's full fixture (tests/browser/fixtures/full.json): every
// probe kind, disks, interfaces, temperature, non-ASCII text. Ends the program, saying why,
// when the fixture does not decode.
model::Payload FullPayload();

}  // namespace tna::testing
