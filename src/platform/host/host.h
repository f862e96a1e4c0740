#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

namespace tna::platform {

// Names of the system and processor architecture this program was built for, lower-case.
#if defined(_WIN32)
inline constexpr const char* kBuildOS = "windows";
#elif defined(__APPLE__)
inline constexpr const char* kBuildOS = "darwin";
#else
inline constexpr const char* kBuildOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kBuildArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kBuildArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const char* kBuildArch = "386";
#else
inline constexpr const char* kBuildArch = "unknown";
#endif

// The host name (on Windows the physical DNS host name).
base::Expected<std::string> Hostname();

// The login name of the account running this process (on Windows domain\user).
base::Expected<std::string> CurrentUserName();

}  // namespace tna::platform
