#include "platform/sysinfo/sysinfo_linux.h"

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/netif/link_linux.h"
#include "support/files.h"
#include "support/netns_child.h"

namespace tna::platform {
namespace {

namespace fsys = std::filesystem;

TEST(ParseCPUModelTest, Variants) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7B13\nmodel name\t: "
       "other\n",
       "AMD EPYC 7B13"},
      // Older ARM kernels.
      {"Processor\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\n",
       "ARMv7 Processor rev 4 (v7l)"},
      // "model name" wins over the others wherever it stands.
      {"cpu\t\t: POWER9\nmodel name\t: Named\n", "Named"},
      {"cpu\t\t: POWER9 (raw), altivec supported\n", "POWER9 (raw), altivec supported"},
      // x86 keys that merely start with "cpu" are not the model.
      {"cpu family\t: 25\ncpu MHz\t\t: 2450.000\n", ""},
      {"model name\t:\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCPUModel(c.text), c.want) << c.text;
}

TEST(ParseLoadAverage1Test, Variants) {
  EXPECT_EQ(ParseLoadAverage1("0.52 0.58 0.59 1/389 12345\n"), 0.52);
  EXPECT_EQ(ParseLoadAverage1("12.00 1 1 1/1 1"), 12.0);
  EXPECT_EQ(ParseLoadAverage1(""), std::nullopt);
  EXPECT_EQ(ParseLoadAverage1("x 1 1"), std::nullopt);
  EXPECT_EQ(ParseLoadAverage1("nan 1 1"), std::nullopt);
  EXPECT_EQ(ParseLoadAverage1("-inf 1 1"), std::nullopt);
}

TEST(ParseMemInfoTest, Variants) {
  auto m = ParseMemInfo(
      "MemTotal:       16318508 kB\nMemFree:         1234567 kB\nMemAvailable:   10000000 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 16318508ull * 1024);
  EXPECT_EQ(m->available, 10000000ull * 1024);

  // Without MemAvailable: free plus buffers plus page cache.
  m = ParseMemInfo(
      "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 20 kB\nCached: 300 kB\nSwapCached: 5 kB\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->available, 420ull * 1024);

  EXPECT_FALSE(ParseMemInfo("MemFree: 100 kB\n"));
  EXPECT_FALSE(ParseMemInfo(""));
}

TEST(ParseMountsTest, FieldsAndEscapes) {
  auto got = ParseMounts(
      "/dev/vda1 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw,nosuid 0 0\n"
      "/dev/sdb1 /media/My\\040Disk vfat rw 0 0\n"
      "/dev/sdc1 /a\\134b\\011c ext4 rw 0 0\n"
      "short line\n"
      "\n");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].source, "/dev/vda1");
  EXPECT_EQ(got[0].path, "/");
  EXPECT_EQ(got[0].type, "ext4");
  EXPECT_EQ(got[1].type, "tmpfs");
  EXPECT_EQ(got[2].path, "/media/My Disk");
  EXPECT_EQ(got[3].path, "/a\\b\tc");
}

TEST(StatFileSystemTest, RootAndMissingPath) {
  auto root = StatFileSystem("/");
  ASSERT_TRUE(root) << root.error().text();
  EXPECT_GT(root->total, 0u);
  EXPECT_LE(root->available, root->total);
  auto missing = StatFileSystem("/no/such/dir");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "statfs /no/such/dir: no such file or directory");
}

TEST(ProcessorCountTest, FollowsTheAffinityMask) {
  EXPECT_GE(ProcessorCount(), 1);
  std::string got = testing::RunInForkedChild([] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return std::string("setaffinity failed");
    return std::to_string(ProcessorCount());
  });
  EXPECT_EQ(got, "1");
}

class ReadLinkTest : public ::testing::Test {
 protected:
  void Put(const std::string& rel, const std::string& content) {
    tna::testing::WriteText(root_ + "/" + rel, content);
  }
  tna::testing::ScratchDir scratch_{"tna-link"};
  const std::string root_ = scratch_.path().string();
};

TEST_F(ReadLinkTest, WiredWirelessAndUnknownValues) {
  Put("eth0/carrier", "1\n");
  Put("eth0/speed", "1000\n");
  Put("eth0/duplex", "full\n");
  Put("eth0/statistics/rx_bytes", "123456789012\n");
  Put("eth0/statistics/tx_bytes", "42\n");
  Put("wlan0/carrier", "1\n");
  Put("wlan0/speed", "-1\n");
  Put("wlan0/duplex", "unknown\n");
  fsys::create_directories(root_ + "/wlan0/phy80211");
  fsys::create_directories(root_ + "/down0");  // every value unreadable

  auto eth = ReadLink("eth0", root_);
  ASSERT_TRUE(eth);
  EXPECT_TRUE(eth->carrier);
  EXPECT_EQ(eth->speed_mbps, 1000);
  EXPECT_EQ(eth->duplex, "full");
  EXPECT_FALSE(eth->wireless);
  EXPECT_EQ(eth->rx_bytes, 123456789012u);
  EXPECT_EQ(eth->tx_bytes, 42u);

  auto wlan = ReadLink("wlan0", root_);
  ASSERT_TRUE(wlan);
  EXPECT_TRUE(wlan->wireless);
  EXPECT_EQ(wlan->speed_mbps, 0);
  EXPECT_EQ(wlan->duplex, "");

  auto down = ReadLink("down0", root_);
  ASSERT_TRUE(down);
  EXPECT_FALSE(down->carrier);
  EXPECT_EQ(down->speed_mbps, 0);

  for (const char* bad : {"missing0", "..", "a/../../etc", ""}) {
    auto r = ReadLink(bad, root_);
    EXPECT_FALSE(r) << bad;
  }
}

// The kernel's copies of the firmware names, as they read on a Dell laptop and where the
// machine has no firmware tables (virtual machines on some hosts, most ARM boards).
class DMISystemTest : public ReadLinkTest {};

TEST_F(DMISystemTest, Names) {
  Put("dell/sys_vendor", "Dell Inc.\n");
  Put("dell/product_name", "Latitude 7490\n");
  Put("blank/sys_vendor", "  \n");
  Put("blank/product_name", "To Be Filled By O.E.M.\n");
  fsys::create_directories(root_ + "/none");
  EXPECT_EQ(DMISystem(root_ + "/dell"), (SMBIOSSystem{"Dell Inc.", "Latitude 7490"}));
  EXPECT_EQ(DMISystem(root_ + "/blank"), (SMBIOSSystem{"", "To Be Filled By O.E.M."}));
  EXPECT_EQ(DMISystem(root_ + "/none"), SMBIOSSystem{});
}

}  // namespace
}  // namespace tna::platform
