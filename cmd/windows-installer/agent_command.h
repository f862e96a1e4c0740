#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the installed agent is started outside the installer: the arguments every start path
// passes, and the Startup launcher's text.
namespace tna::installer {

// `arg` in double quotes as the C runtime's argument parser reads it back unchanged:
// backslashes before a quote or before the closing quote doubled, quotes escaped.
std::string QuoteArgument(std::string_view arg);

// The agent's command line after its program name:
// --config "<configPath>" --local-dashboard --send
std::string AgentArguments(const std::string& configPath);

// An environment variable that holds a folder, such as LOCALAPPDATA.
struct FolderVariable {
  std::string name;
  std::string value;  // the folder, cleaned as a path join cleans it
};

// The Startup launcher, a command script of two CR LF lines that runs `program` (the agent's
// starter) in `installDir` with the agent's arguments, without waiting for it. The command
// processor reads a script in the OEM code page, which cannot spell every folder name, but
// expands variables from the Unicode environment: a path of ASCII characters is written out,
// any other is written from the first of `folders` that holds it ("%LOCALAPPDATA%\..."), so
// the script is ASCII whatever the profile is called. nullopt when such a path lies in none
// of them.
std::optional<std::string> StartupLauncher(const std::string& installDir,
                                           const std::string& program,
                                           const std::string& configPath,
                                           const std::vector<FolderVariable>& folders);

}  // namespace tna::installer
