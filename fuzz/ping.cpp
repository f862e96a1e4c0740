// Output of the system's ping command: built twice, as fuzz_ping_windows for the Windows form
// and fuzz_ping_unix for iputils and the other Unix pings.
#include <cmath>

#include "check.h"
#include "collector/ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const model::Result r = collector::parsePingOutput(fuzz::Text(data, size), TNA_FUZZ_WINDOWS_PING);
  // The payload writer refuses non-finite numbers, which would cost the whole collection.
  for (double v : {r.PacketLoss, r.LatencyMS, r.MinLatencyMS, r.MaxLatencyMS, r.JitterMS})
    FUZZ_CHECK(std::isfinite(v));
  // Round trips and their spread are never negative, whatever the counts say.
  for (double v : {r.LatencyMS, r.MinLatencyMS, r.MaxLatencyMS, r.JitterMS}) FUZZ_CHECK(v >= 0);
  return 0;
}
