#pragma once

#include <filesystem>
#include <string>

// The running GoogleTest case as a name for files and folders.
namespace tna::testing {

// "<suite>-<case>" of the running test, every character but letters, digits and '-'
// replaced by '_' (parameterised names carry '/').
std::string SafeTestName();

// A folder for the running test: "<prefix>-<pid>-<SafeTestName()>" under GoogleTest's
// temporary folder, emptied of what an earlier run left; not created.
std::filesystem::path FreshTestPath(const std::string& prefix);

}  // namespace tna::testing
