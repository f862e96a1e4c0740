#pragma once

#include <string>
#include <string_view>

// How the installed agent is started outside the installer: the arguments every start path
// passes, and the Startup launcher's text.
namespace tna::installer {

// `arg` in double quotes as the C runtime's argument parser reads it back unchanged:
// backslashes before a quote or before the closing quote doubled, quotes escaped.
std::string QuoteArgument(std::string_view arg);

// The agent's command line after its program name:
// --config "<configPath>" --local-dashboard --send
std::string AgentArguments(const std::string& configPath);

// The Startup launcher, a command script of two CR LF lines that starts the agent in
// `installDir` without waiting for it.
std::string StartupLauncher(const std::string& installDir, const std::string& exePath,
                            const std::string& configPath);

}  // namespace tna::installer
