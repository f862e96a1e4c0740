#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "model/payload.h"

namespace tna::diagnosis {

// How the gateway is tested: a few echoes, spaced so that they sample the link rather than one
// burst, each waited for at most a second (a gateway answers in milliseconds).
struct GatewayPlan {
  int echoes = 4;
  std::chrono::milliseconds spacing{100};
  std::chrono::milliseconds answer_wait{1000};
};

// Echoes to the default gateway `address`: loss and round trips, and which method ran. Only
// the gateway's own answers count. A gateway that answers none has Received 0 and no error:
// many routers do not answer pings. The error says why the test could not run, or that `ctx`
// ended during it.
model::GatewayTest TestGateway(const base::Context& ctx, const std::string& address,
                               const GatewayPlan& plan = {});

}  // namespace tna::diagnosis
