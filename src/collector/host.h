#pragma once

#include "config/config.h"
#include "model/payload.h"
#include "platform/context.h"

// Host facts: never fail; what cannot be found stays empty.
namespace tna::collector {

model::Identity Identity(const config::Config& cfg);
model::SystemMetrics SystemMetrics(const platform::Context& ctx);

}  // namespace tna::collector
