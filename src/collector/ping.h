#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/payload.h"
#include "platform/host/host.h"

// Pieces of the ping probe, exposed so both systems' forms can be tested anywhere.
namespace tna::collector {

inline constexpr bool kWindowsPing = std::string_view(platform::kBuildOS) == "windows";

// Arguments of the system's ping command for one host: four requests, two seconds each.
std::vector<std::string> pingArgs(const std::string& host, bool windows = kWindowsPing);
// Variables set for the ping command: the C locale where the language of its output
// follows the environment.
std::vector<std::string> pingEnv(bool windows = kWindowsPing);
// Refuses a host that the ping command would read as an option.
base::Error CheckPingHost(const std::string& host, bool windows = kWindowsPing);

// A record with PacketLoss 100 filled from the command's output by the system's parser.
model::Result parsePingOutput(std::string_view output, bool windows = kWindowsPing);

// Loss, latency and jitter from each system's ping output; fields whose lines are missing
// keep their values. Windows output is read in any display language and OEM code page, and
// only echo replies count as received (ping.exe counts error answers such as "Destination
// host unreachable" too).
void ParseWindowsPing(std::string_view output, model::Result& result);
void ParseUnixPing(std::string_view output, model::Result& result);

}  // namespace tna::collector
