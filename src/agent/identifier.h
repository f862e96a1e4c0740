#pragma once

#include <string>
#include <vector>

// The agent's identifier.
namespace tna::agent {

// The effective identifier: the configured one trimmed, or for "auto" the stored or derived one.
std::string resolveAgentID(const std::string& configured, const std::string& cachePath);
// Hardware addresses of non-loopback interfaces, as text, sorted.
std::vector<std::string> networkInterfacesForID();
std::string sanitizeID(const std::string& value);

}  // namespace tna::agent
