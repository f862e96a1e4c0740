#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "config/config.h"
#include "diagnosis/gateway.h"
#include "diagnosis/trace.h"
#include "diagnosis/trace_schedule.h"
#include "diagnosis/verdict.h"
#include "model/payload.h"

namespace tna::diagnosis {

// A target whose path is traced: a ping target's host, or when there are none, the hosts of
// a few HTTP and TCP targets.
struct PathTarget {
  std::string name;
  std::string host;
};
std::vector<PathTarget> PathTargets(const config::Targets& targets);

// The diagnosis of every collection: the gateway test, the traces that are due, and the
// verdict. What outlives a collection is kept here, small: per traced target its last trace
// and recent latencies, and which gateway answered echoes. One per agent, shared by its
// copies; collections never overlap, and the lock makes sure of it.
class Diagnoser {
 public:
  struct Plans {
    GatewayPlan gateway;
    TracePlan trace;
    std::chrono::steady_clock::duration refresh = std::chrono::minutes(10);
    Thresholds limits;
  };

  Diagnoser() : Diagnoser(Plans{}) {}
  explicit Diagnoser(Plans plans) : plans_(std::move(plans)), schedule_(plans_.refresh) {}

  // After the probes and host facts of `payload`: tests its identity's default gateway,
  // traces the targets that are due, and judges. A stop ends it at once; the verdict then
  // reads what was measured.
  model::Diagnosis Diagnose(const base::Context& ctx, const config::Targets& targets,
                            const model::Payload& payload);

 private:
  Plans plans_;
  std::mutex mu_;
  TraceSchedule schedule_;
  std::map<std::string, model::PathTrace> last_traces_;  // by host
  std::string answering_gateway_;  // the last gateway address that answered echoes
};

}  // namespace tna::diagnosis
