#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

// The collector the installed agent reports to. A package built with a collector carries it in
// its default configuration; one built without serves every organisation and takes it from
// /url= and /token=, or keeps the one of the configuration it replaces.
namespace tna::installer {

// The server section of configuration text; empty fields when it has none or the text does
// not load.
config::ServerConfig CollectorOf(std::string_view yaml);

// `yaml` (the default configuration) with its server url and token set to `server`'s: the two
// lines of the top-level server section replaced in place with the values in double quotes,
// every other byte kept. The result is loaded as the agent loads it and must give back
// exactly `server`.
base::Expected<std::string> WithCollector(std::string_view yaml,
                                          const config::ServerConfig& server);

}  // namespace tna::installer
