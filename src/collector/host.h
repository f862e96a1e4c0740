#pragma once

#include "base/context.h"
#include "config/config.h"
#include "model/payload.h"

// Host facts: never fail; what cannot be found stays empty.
namespace tna::collector {

model::Identity Identity(const config::Config& cfg);
model::SystemMetrics SystemMetrics(const base::Context& ctx);

}  // namespace tna::collector
