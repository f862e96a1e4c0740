#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/payload.h"
#include "platform/host.h"

// Pieces of the ping probe, exposed so both systems' forms can be tested anywhere.
namespace tna::collector {

inline constexpr bool kWindowsPing = std::string_view(platform::kBuildOS) == "windows";

// Arguments of the system's ping command for one host: four requests, two seconds each.
std::vector<std::string> pingArgs(const std::string& host, bool windows = kWindowsPing);
// Refuses a host that the ping command would read as an option.
base::Error CheckPingHost(const std::string& host, bool windows = kWindowsPing);

// A record with PacketLoss 100 filled from the command's output by the system's parser.
model::Result parsePingOutput(std::string_view output, bool windows = kWindowsPing);

// Loss and latency from the summary lines of each system's ping; fields whose line is
// missing keep their values.
void ParseWindowsPing(std::string_view output, model::Result& result);
void ParseUnixPing(std::string_view output, model::Result& result);

}  // namespace tna::collector
