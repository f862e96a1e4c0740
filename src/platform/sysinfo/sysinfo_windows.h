#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/sysinfo/smbios.h"
#include "platform/sysinfo/sysinfo.h"

// Windows only: host facts the system gives through its API, its registry and the firmware
// tables it passes on, beyond those of sysinfo.h. No program is started for any of them.
namespace tna::platform {

// Root paths ("C:\") of the drives on fixed local disks: the system's drive first, then the
// others in letter order. Removable, network, optical and RAM drives are left out.
std::vector<std::string> FixedDrives();

// The System Information names of the firmware's SMBIOS table; empty when the system passes
// no table on.
SMBIOSSystem FirmwareSystem();

}  // namespace tna::platform
