#include "support/gtest/test_name.h"

#include <unistd.h>

#include <cctype>

#include <gtest/gtest.h>

namespace tna::testing {

std::string SafeTestName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '_';
  return name;
}

std::filesystem::path FreshTestPath(const std::string& prefix) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) /
      (prefix + "-" + std::to_string(getpid()) + "-" + SafeTestName());
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  return path;
}

}  // namespace tna::testing
