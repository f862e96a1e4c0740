#pragma once

#include <string_view>

namespace tna::installer {

// The agent executable, its windowless starter and the default configuration, fixed when the
// installer is built.
extern const std::string_view agentBinary;
extern const std::string_view starterBinary;
extern const std::string_view agentConfig;

}  // namespace tna::installer
