#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "model/payload.h"

namespace tna::diagnosis {

// How a path is traced: every hop limit from 1 to `max_hops` at once, then the hops up to the
// destination again, `probes_per_hop` in all, each round of them at once. Each echo waits
// `answer_wait` at most, and the whole trace `budget`.
struct TracePlan {
  int max_hops = 30;
  int probes_per_hop = 3;
  std::chrono::milliseconds answer_wait{1000};
  std::chrono::milliseconds budget{3000};
  // Between the later rounds, so that no router gets all of a trace's echoes at one instant.
  std::chrono::milliseconds round_spacing{50};
};

struct TraceOutcome {
  model::PathTrace trace;
  // The system's resolver gave no address for the host (not: the stop came first).
  bool lookup_failed = false;
};

// Traces the path toward `host` (a name, resolved by the system's resolver, or an address):
// per hop the address that answered, loss and round trips; the first public address marked
// as the provider's edge. Hops after the last that answered are left out. A budget that runs
// out leaves what was measured so far; a stop of `ctx` ends the trace at once, with its error.
TraceOutcome TracePath(const base::Context& ctx, const std::string& name, const std::string& host,
                       const TracePlan& plan = {});

}  // namespace tna::diagnosis
