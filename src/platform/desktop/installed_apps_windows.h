#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <cstdint>
#include <string>

#include "base/error.h"

// The program's entry in the user's list of installed apps (Windows build only): a key of its
// own under HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall, which
// Settings and Control Panel list for that user alone, with the commands that remove it.
namespace tna::platform {

struct InstalledApp {
  std::string key;  // the entry's key name, fixed per product
  std::string display_name;
  std::string display_version;
  std::string publisher;
  std::string install_location;
  std::string uninstall_string;        // what "Uninstall" runs
  std::string quiet_uninstall_string;  // what deployment tools run to remove it silently
  uint32_t estimated_size_kib = 0;
};

// Creates or replaces the entry (no Modify or Repair buttons).
base::Error WriteInstalledApp(const InstalledApp& app);

// Removes the entry; one that is not there counts as removed.
base::Error RemoveInstalledApp(const std::string& key);

}  // namespace tna::platform
