#pragma once

#include <vector>

#include "base/context.h"
#include "config/config.h"
#include "model/payload.h"

// The network probes: one result per target, in target order; a failure is recorded in the
// target's result, never returned. None of them logs.
namespace tna::collector {

std::vector<model::Result> Ping(const base::Context& ctx,
                                const std::vector<config::PingTarget>& targets);
std::vector<model::Result> DNS(const base::Context& ctx,
                               const std::vector<config::DNSTarget>& targets);
std::vector<model::Result> HTTP(const base::Context& ctx,
                                const std::vector<config::HTTPTarget>& targets);
std::vector<model::Result> TCP(const base::Context& ctx,
                               const std::vector<config::TCPTarget>& targets);
std::vector<model::Result> Speed(const base::Context& ctx,
                                 const std::vector<config::SpeedTarget>& targets);

}  // namespace tna::collector
