#pragma once

#include <string>

#include "base/error.h"

// Where the agent is installed for the current user, and the steps that install and
// uninstall share.
namespace tna::installer {

inline constexpr const char* kTaskName = "Tresnel Network Agent";
inline constexpr const char* kTitle = "Tresnel Agent";
inline constexpr const char* kLauncherName = "Tresnel Network Agent.cmd";
// The key of the installed apps entry.
inline constexpr const char* kAppKey = "TresnelNetworkAgent";

struct Layout {
  std::string dir;         // %LOCALAPPDATA%\TresnelNetworkAgent
  std::string log;         // install.log
  std::string agent;       // tna.exe
  std::string starter;     // tnaw.exe
  std::string config;      // config.yaml
  std::string setup;       // tna-setup.exe, the copy that the installed apps entry runs
  std::string definition;  // logon-task.xml
  std::string data;        // data, the agent's cache, identifier and logs
};

// The layout under the local application-data folder (from LOCALAPPDATA, else the profile's
// AppData\Local); ends the program through fatal when neither is known.
Layout InstallLayout();

// The Startup folder, from APPDATA.
base::Expected<std::string> StartupFolder();

// Stops the agent and its starter when they run from the install folder: a stop request the
// agent answers by ending its cycle and keeping its cache, up to 15 seconds, and only then
// force. Logs what it found; the error when the running programs could not be listed.
base::Error StopInstalledAgent(const Layout& layout);

}  // namespace tna::installer
