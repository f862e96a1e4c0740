#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <string>

#include "base/error.h"

// Services of the Windows desktop that the installer uses (Windows build only).
namespace tna::platform {

// The environment variable `name` as UTF-8; "" when it is unset.
std::string Getenv(const std::string& name);

// The user's home directory, from the user profile.
base::Expected<std::string> UserHomeDir();

// The folder for temporary files, without a trailing separator.
std::string TempDir();

// A modal message box with one OK button and no icon, without an owner window; returns when
// the user closes it. A text holding a NUL character is shown as no text.
void ShowMessageBox(const std::string& message, const std::string& title);

}  // namespace tna::platform
