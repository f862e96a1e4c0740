#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "collector/disk.h"
#include "collector/system.h"
#include "platform/heap/heap_count.h"
#include "platform/sysinfo/sysinfo_linux.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

namespace fsys = std::filesystem;

// The memory block reads the heap counting, which this program opts into as the agent does.
[[maybe_unused]] const bool kCounting = platform::CountHeapAllocations();

// Replaces PATH with a fresh folder of shell scripts standing in for the external commands;
// each script also leaves a mark file when it runs.
class FakeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", dir_.c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  // A command whose body is `script` (sh syntax, builtins only: PATH holds nothing else).
  void Command(const std::string& name, const std::string& script) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n: > \"" << dir_ << "/ran-" << name << "\"\n"
                        << script << "\n";
    chmod(path.c_str(), 0755);
  }
  bool Ran(const std::string& name) const { return fsys::exists(dir_ + "/ran-" + name); }

  tna::testing::ScratchDir scratch_{"tna-cmds"};
  const std::string dir_ = scratch_.path().string();
  std::string old_path_;
};

TEST_F(FakeCommands, SysctlString) {
  Command("sysctl", R"(case "$1 $2" in
  "-n machdep.cpu.brand_string") printf '  Apple M1 Pro \n' ;;
  "-n hw.model") printf 'MacBookPro18,3\n' ;;
  *) echo "unknown oid '$2'" >&2; exit 1 ;;
esac)");
  EXPECT_EQ(sysctlString("machdep.cpu.brand_string"), "Apple M1 Pro");
  EXPECT_EQ(sysctlString("no.such.name"), "");
  EXPECT_EQ(SysctlCPUModelName(), "Apple M1 Pro");
  EXPECT_EQ(SysctlMachineModelName(), "MacBookPro18,3");
}

TEST_F(FakeCommands, SysctlMissing) {
  EXPECT_EQ(sysctlString("hw.model"), "");
  EXPECT_EQ(SysctlCPUModelName(), "");
  EXPECT_EQ(SysctlPhysicalMemory(), 0u);
  EXPECT_EQ(SysctlLoadAverage1(), 0);
}

TEST_F(FakeCommands, CPUModelFallsBackToHardwareModel) {
  Command("sysctl", R"(case "$2" in
  hw.model) printf 'Macmini9,1\n' ;;
  *) exit 1 ;;
esac)");
  EXPECT_EQ(SysctlCPUModelName(), "Macmini9,1");
}

TEST_F(FakeCommands, PhysicalMemory) {
  const struct {
    const char* output;
    uint64_t want;
  } cases[] = {
      {"17179869184\\n", 17179869184ull},
      {"  8589934592  \\n\\n", 8589934592ull},
      {"16 GB\\n", 0},
      {"-5\\n", 0},
      {"\\n", 0},
      {"99999999999999999999999\\n", 0},
  };
  for (const auto& c : cases) {
    Command("sysctl", std::string("printf '") + c.output + "'");
    EXPECT_EQ(SysctlPhysicalMemory(), c.want) << c.output;
  }
  Command("sysctl", "printf '17179869184\\n'; exit 1");
  EXPECT_EQ(SysctlPhysicalMemory(), 0u) << "a failing command's output is not used";
}

TEST(LoadAverageFromTextTest, Pattern) {
  const struct {
    std::string text;
    double want;
  } cases[] = {
      {"{ 1.52 1.10 0.98 }\n", 1.52},
      {"{1.25 0.5 0.1}", 1.25},
      {"{\t\n 3 2 1 }", 3},
      {"1.52 1.10 0.98", 0},
      {"{ 1.2.3 1 1 }", 0},
      {"{ .5 1 1 }", 0.5},
      {"{ }", 0},
      {"load: { 0.25 }", 0.25},
      {"", 0},
      {"{ " + std::string(400, '9') + " 1 1 }", 0},
      // Runs long enough to overflow the stack of the search are never searched.
      {"{ " + std::string(200000, '1'), 0},
      {"{" + std::string(200000, ' ') + "1 }", 0},
      {std::string(2000, '#') + "\n{ 0.5 0.5 0.5 }\n", 0.5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadAverageFromText(c.text), c.want) << c.text.substr(0, 40);
}

TEST(TemperatureFromTextTest, Pattern) {
  const struct {
    std::string text;
    double want;
    bool found;
  } cases[] = {
      {"61.2\xc2\xb0"
       "C\n",
       61.2, true},
      {"no sensor\n", 0, false},
      {std::string(400, '9') + "\n", 0, true},
      {std::string(200000, '4') + "\n", 0, false},
      {std::string(200000, '4') + "\n48.5\n", 48.5, true},
  };
  for (const auto& c : cases) {
    bool found = false;
    EXPECT_EQ(TemperatureFromText(c.text, &found), c.want) << c.text.substr(0, 40);
    EXPECT_EQ(found, c.found) << c.text.substr(0, 40);
  }
}

TEST_F(FakeCommands, LoadAverageThroughSysctl) {
  Command("sysctl", R"([ "$2" = vm.loadavg ] && printf '{ 2.05 1.80 1.51 }\n')");
  EXPECT_EQ(SysctlLoadAverage1(), 2.05);
}

TEST_F(FakeCommands, Temperature) {
  const struct {
    const char* script;
    double want;
    const char* source;
  } cases[] = {
      {"printf '61.2\\302\\260C\\n'", 61.2, "osx-cpu-temp"},
      {"printf 'CPU: 48\\302\\260C\\n'", 48, "osx-cpu-temp"},
      {"printf 'no sensor\\n'", 0, ""},
      {"printf '55.0\\n'; exit 3", 0, ""},
  };
  for (const auto& c : cases) {
    Command("osx-cpu-temp", c.script);
    auto [v, src] = OsxCPUTemperature();
    EXPECT_EQ(v, c.want) << c.script;
    EXPECT_EQ(src, c.source) << c.script;
  }
}

TEST_F(FakeCommands, TemperatureToolMissing) {
  auto [v, src] = OsxCPUTemperature();
  EXPECT_EQ(v, 0);
  EXPECT_EQ(src, "");
}

TEST(SerialFromWmicOutputTest, LineScan) {
  const struct {
    const char* output;
    const char* want;
  } cases[] = {
      {"SerialNumber  \r\nXYZ789  \r\n\r\n\r\n", "XYZ789"},
      {"SERIALNUMBER\r\nabc 123\r\n", "abc 123"},
      {"SerialNumber  \r\n\r\n", ""},
      {"", ""},
      {"\n\nValue\n", "Value"},
  };
  for (const auto& c : cases) EXPECT_EQ(SerialFromWmicOutput(c.output), c.want) << c.output;
}

// What wmic writes into a pipe: UTF-16LE, usually with a byte-order mark.
std::string Utf16le(std::u16string_view text, bool bom) {
  std::string out = bom ? std::string("\xff\xfe", 2) : "";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

TEST(SerialFromWmicOutputTest, WideOutput) {
  EXPECT_EQ(SerialFromWmicOutput(Utf16le(u"SerialNumber  \r\r\nXYZ789  \r\r\n\r\r\n", true)),
            "XYZ789");
  EXPECT_EQ(SerialFromWmicOutput(Utf16le(u"SerialNumber\r\nPF-\u00e9\u20ac\r\n", false)),
            "PF-\u00e9\u20ac");
  EXPECT_EQ(Utf8FromCommandOutput(Utf16le(u"\U0001F600", true)), "\U0001F600");
  EXPECT_EQ(Utf8FromCommandOutput("plain\r\n"), "plain\r\n");
}

TEST_F(FakeCommands, BiosSerialNumber) {
  const struct {
    const char* name;
    const char* powershell;  // nullptr: not installed
    const char* wmic;
    const char* want;
    bool wmic_runs;
  } cases[] = {
      {"powershell answers", "printf '  PF3ABC12 \\r\\n'", "printf 'SerialNumber\\r\\nWRONG\\r\\n'",
       "PF3ABC12", false},
      {"powershell answers blank", "printf '  \\r\\n'", "printf 'SerialNumber\\r\\nWRONG\\r\\n'",
       "", false},
      {"powershell fails", "exit 1", "printf 'SerialNumber  \\r\\nXYZ789  \\r\\n\\r\\n'", "XYZ789",
       true},
      {"powershell missing", nullptr, "printf 'SerialNumber\\r\\nQ1\\r\\n'", "Q1", true},
      {"both fail", "exit 1", "printf 'SerialNumber\\r\\nQ1\\r\\n'; exit 2", "", true},
      {"header only", "exit 1", "printf 'SerialNumber\\r\\n\\r\\n'", "", true},
  };
  for (const auto& c : cases) {
    fsys::remove(dir_ + "/powershell");
    fsys::remove(dir_ + "/ran-wmic");
    if (c.powershell) Command("powershell", c.powershell);
    Command("wmic", c.wmic);
    EXPECT_EQ(BiosSerialNumber(), c.want) << c.name;
    EXPECT_EQ(Ran("wmic"), c.wmic_runs) << c.name;
  }
}

TEST_F(FakeCommands, PowerShellGetsTheExactQuery) {
  Command("powershell", R"([ "$#" = 3 ] && [ "$1" = -NoProfile ] && [ "$2" = -Command ] &&
[ "$3" = "(Get-CimInstance Win32_BIOS).SerialNumber" ] && printf 'OK\n')");
  EXPECT_EQ(BiosSerialNumber(), "OK");
}

TEST_F(FakeCommands, CommandThatHangsIsCutOffAndLeavesTheFieldEmpty) {
  Command("sysctl", "exec /bin/sleep 60");
  EXPECT_EQ(sysctlString("hw.model"), "");
}

TEST(DiskMountPointsTest, Selection) {
  using platform::Mount;
  const std::vector<Mount> mounts = {
      {"proc", "/proc", "proc"},
      {"/dev/vda1", "/", "ext4"},
      {"tmpfs", "/run", "tmpfs"},
      {"/dev/vdb1", "/data", "xfs"},
      {"/dev/vda1", "/var/lib/bind-again", "ext4"},
      {"/dev/loop3", "/snap/core/1", "squashfs"},
      {"server:/export", "/mnt/nfs", "nfs4"},
      {"overlay", "/var/lib/docker/overlay2/x/merged", "overlay"},
      {"tank/home", "/home", "zfs"},
      {"/dev/vdb1", "/data2", "xfs"},
  };
  EXPECT_EQ(DiskMountPoints(mounts), (std::vector<std::string>{"/", "/data", "/home"}));
  EXPECT_EQ(DiskMountPoints({}), std::vector<std::string>{"/"});
}

// On Linux the kernel's files answer; the macOS commands are not run even when present.
TEST_F(FakeCommands, LinuxMetricsComeFromTheKernel) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  Command("sysctl", "printf '{ 9.99 }\\n'");
  Command("osx-cpu-temp", "printf '99.9\\n'");
  testing::HttpServer ipinfo([](const testing::RecordedRequest&) {
    testing::Reply r;
    r.body = R"({"status":"success","query":"203.0.113.9","isp":"Loopback ISP"})";
    return r;
  });
  model::SystemMetrics s = SystemMetricsWith(base::Context::Background(), ipinfo.url());
  EXPECT_FALSE(Ran("sysctl"));
  EXPECT_FALSE(Ran("osx-cpu-temp"));

  EXPECT_EQ(s.CPU.Cores, platform::ProcessorCount());
  EXPECT_EQ(s.CPU.LogicalCores, s.CPU.Cores);
  EXPECT_EQ(s.CPU.ModelName, platform::CPUModel());
  EXPECT_GE(s.CPU.Load1, 0);
  EXPECT_GT(s.Memory.PhysicalBytes, 0u);
  EXPECT_GT(s.Memory.FreeBytes, 0u);
  EXPECT_EQ(s.Memory.UsedBytes + s.Memory.FreeBytes, s.Memory.PhysicalBytes);
  EXPECT_GT(s.Memory.AllocBytes, 0u);
  EXPECT_LE(s.Memory.AllocBytes, s.Memory.TotalAllocBytes);
  EXPECT_GE(s.Memory.SysBytes, s.Memory.AllocBytes);
  ASSERT_TRUE(s.Disks && !s.Disks->empty());
  EXPECT_EQ(s.Disks->front().Path, "/");
  EXPECT_GT(s.Disks->front().TotalBytes, 0u);
  ASSERT_TRUE(s.Network && !s.Network->empty());
  EXPECT_EQ(s.Network->front().Name, "lo");
  EXPECT_EQ(s.Internet, (model::InternetInfo{"203.0.113.9", "Loopback ISP", "", ""}));
  EXPECT_EQ(s.Machine.TemperatureC, 0);
  EXPECT_EQ(s.Machine.TempSource, "");
  const platform::SMBIOSSystem names = platform::DMISystem();
  EXPECT_EQ(s.Machine.ModelName, MachineModelFrom(names.manufacturer, names.product));
  EXPECT_EQ(s.Machine.SerialNumber, platform::SerialNumber());
}

TEST(MachineModelFromTest, Names) {
  const struct {
    const char* manufacturer;
    const char* product;
    const char* want;
  } cases[] = {
      {"Dell Inc.", "Latitude 7490", "Dell Inc. Latitude 7490"},
      {"LENOVO", "20XWCTO1WW", "LENOVO 20XWCTO1WW"},
      {"HP", "HP EliteBook 840 G8 Notebook PC", "HP EliteBook 840 G8 Notebook PC"},
      {"hp", "HP ProDesk 400", "HP ProDesk 400"},
      {"HP", "HP", "HP"},
      // A maker's name that merely starts the product's first word is still named.
      {"HP", "HPE ProLiant", "HP HPE ProLiant"},
      {"Acer", "", "Acer"},
      {"", "Virtual Machine", "Virtual Machine"},
      {"  QEMU ", " Standard PC (Q35 + ICH9, 2009) ", "QEMU Standard PC (Q35 + ICH9, 2009)"},
      {"", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MachineModelFrom(c.manufacturer, c.product), c.want)
        << c.manufacturer << " / " << c.product;
}

TEST(SystemMetricsTest, BuiltInServiceOutOfReachGivesAnErrorAndTheRestStands) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  model::SystemMetrics a = SystemMetrics(base::Context::Background());
  model::SystemMetrics b = SystemMetrics(base::Context::Background());
  EXPECT_NE(a.Internet.Error, "");
  EXPECT_EQ(a.Internet.PublicIP, "");
  EXPECT_GT(b.Memory.TotalAllocBytes, a.Memory.TotalAllocBytes)
      << "a collection allocates; the total never shrinks";
}

}  // namespace
}  // namespace tna::collector
