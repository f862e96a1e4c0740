#include "platform/sysinfo/sysinfo_windows.h"

#include <windows.h>

#include <set>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

TEST(WindowsSysinfo, MemoryIsPlausible) {
  auto m = ReadMemoryInfo();
  ASSERT_TRUE(m);
  EXPECT_GT(m->total, 64ull << 20);
  EXPECT_GT(m->available, 0u);
  EXPECT_LE(m->available, m->total);
}

TEST(WindowsSysinfo, FixedDrivesStartWithTheSystemDrive) {
  wchar_t windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 2u);
  const std::string system = {static_cast<char>(towupper(windows[0])), ':', '\\'};

  const std::vector<std::string> drives = FixedDrives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives.front(), system);
  std::set<std::string> seen;
  for (const std::string& d : drives) {
    EXPECT_TRUE(d.size() == 3 && d[0] >= 'A' && d[0] <= 'Z' && d.substr(1) == ":\\") << d;
    EXPECT_TRUE(seen.insert(d).second) << d << " twice";
  }
  // After the system drive, letter order.
  for (size_t i = 2; i < drives.size(); ++i) EXPECT_LT(drives[i - 1], drives[i]);
}

TEST(WindowsSysinfo, StatFileSystem) {
  auto c = StatFileSystem("C:\\");
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_GT(c->total, 0u);
  EXPECT_LE(c->available, c->total);

  // A letter no drive uses.
  const DWORD present = GetLogicalDrives();
  int unused = 25;
  while (unused > 2 && (present & (1u << unused))) --unused;
  const std::string root = {static_cast<char>('A' + unused), ':', '\\'};
  auto missing = StatFileSystem(root);
  ASSERT_FALSE(missing) << root;
  EXPECT_TRUE(missing.error().text().starts_with("GetDiskFreeSpaceEx " + root + ": "))
      << missing.error().text();
  EXPECT_GT(missing.error().text().size(), ("GetDiskFreeSpaceEx " + root + ": ").size());
}

TEST(WindowsSysinfo, CPUModelIsTrimmedText) {
  const std::string model = CPUModel();
  ASSERT_FALSE(model.empty());
  EXPECT_NE(model.front(), ' ');
  EXPECT_NE(model.back(), ' ');
  EXPECT_EQ(model.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace tna::platform
