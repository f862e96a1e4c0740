// What the Windows agent says about the PC under Wine, held against what the host itself says:
// /proc/meminfo, statvfs of the prefix's drive folders, the processor name Wine wrote into its
// registry, and firmware names the test gives Wine to build its SMBIOS table from.
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "platform/sysinfo/sysinfo_linux.h"
#include "support/netns.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::ordered_json;

// Runs its arguments in a mount namespace of its own where the kernel's firmware names
// (/sys/class/dmi/id) read $2 (maker), $3 (product) and $4 (serial); $1 is a scratch folder.
// Wine builds the SMBIOS table it hands to Windows programs from these files. The rest of
// /sys/class is bound back in place, so Wine's other readers see the host as it is.
constexpr const char* kWithFirmwareNames = R"(set -e
scratch=$1; shift
mkdir -p "$scratch/class"
mount --bind /sys/class "$scratch/class"
mount -t tmpfs tna-dmi /sys/class
for d in "$scratch"/class/*; do
  n=${d##*/}
  [ "$n" = dmi ] && continue
  mkdir "/sys/class/$n"
  mount --bind "$d" "/sys/class/$n"
done
mkdir -p /sys/class/dmi/id
printf '%s\n' "$1" > /sys/class/dmi/id/sys_vendor
printf '%s\n' "$2" > /sys/class/dmi/id/product_name
printf '%s\n' "$3" > /sys/class/dmi/id/product_serial
shift 3
exec "$@"
)";

// The member names of `object`, in order, joined by commas.
std::string Members(const ordered_json& object) {
  std::string keys;
  for (const auto& [k, v] : object.items()) keys += (keys.empty() ? "" : ",") + k;
  return keys;
}

platform::MemoryInfo HostMemory() {
  auto m = platform::ParseMemInfo(Slurp("/proc/meminfo"));
  return m ? *m : platform::MemoryInfo{};
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// True when `value` lies within [min(a, b) - slack, max(a, b) + slack].
bool Between(uint64_t value, uint64_t a, uint64_t b, uint64_t slack) {
  const uint64_t low = std::min(a, b), high = std::max(a, b);
  return value + slack >= low && value <= high + slack;
}

// The member names and value kinds of `value`, arrays by their first element.
ordered_json Shape(const ordered_json& value) {
  if (value.is_object()) {
    ordered_json out = ordered_json::object();
    for (const auto& [k, v] : value.items()) out[k] = Shape(v);
    return out;
  }
  if (value.is_array())
    return value.empty() ? ordered_json::array() : ordered_json{Shape(value[0])};
  return value.type_name();
}

TEST(WindowsHostFacts, SnapshotDescribesThePC) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");

  // A drive of every kind; of these only the fixed one is a disk of the PC.
  const struct {
    const char* letter;
    const char* type;
  } drives[] = {{"d", "cdrom"}, {"e", "network"}, {"f", "floppy"}, {"g", "hd"}};
  for (const auto& d : drives) {
    const std::string folder = prefix.path() + "/volumes/" + d.letter;
    fs::create_directories(folder);
    fs::create_symlink(folder, prefix.path() + "/dosdevices/" + d.letter + ":");
    auto r = prefix.Run({"reg", "add", "HKLM\\Software\\Wine\\Drives", "/v",
                         std::string(d.letter) + ":", "/d", d.type, "/f"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  auto reg = prefix.Run({"reg", "query", "HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                         "/v", "ProcessorNameString"});
  ASSERT_EQ(reg.exit_code, 0) << reg.out << reg.err;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(reg.out, m, std::regex(R"(ProcessorNameString\s+REG_SZ\s+([^\r\n]*))")))
      << reg.out;
  const std::string registry_cpu(base::Trim(m[1].str()));
  ASSERT_NE(registry_cpu, "");
  // Wine's drive service reads the drive types when it starts.
  prefix.Stop();

  std::ofstream(prefix.path() + "/drive_c/agent.yaml") << "agent:\n"
                                                          "  id: auto\n"
                                                          "  name: Wine PC\n"
                                                          "  interval_seconds: 60\n"
                                                          "  cache_path: data/agent-cache.jsonl\n"
                                                          "targets:\n"
                                                          "  ping:\n"
                                                          "    - name: Loopback\n"
                                                          "      host: 127.0.0.1\n";
  const uint16_t port = FreePort();
  const platform::MemoryInfo before = HostMemory();
  Program agent(
      {"/usr/bin/unshare", "--mount", "/bin/sh", "-c", kWithFirmwareNames, "sh",
       prefix.path() + "/scratch", "Dell Inc.", "Latitude 7490   ", "4XYZ123", "/usr/bin/wine",
       kAgent, "--config", "agent.yaml", "--local-dashboard", "--dashboard-addr",
       "127.0.0.1:" + std::to_string(port)},
      prefix.path() + "/drive_c",
      {"WINEPREFIX=" + prefix.path(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="});
  std::string body;
  Eventually(
      [&] {
        auto answer = LoopbackGet(port, "/api/snapshot");
        const ordered_json j =
            answer ? ordered_json::parse(answer->body, nullptr, false) : ordered_json();
        if (!j.is_object() || j.value("collection", 0) < 1) return false;
        body = answer->body;
        return true;
      },
      120s, kPoll);
  const platform::MemoryInfo after = HostMemory();
  auto drive_c = platform::StatFileSystem(prefix.path() + "/drive_c");
  auto drive_g = platform::StatFileSystem(prefix.path() + "/volumes/g");
  prefix.Stop();
  agent.Wait(30s);
  ASSERT_NE(body, "") << "no collection on 127.0.0.1:" << port << "\n" << agent.ErrSoFar();
  ASSERT_TRUE(drive_c && drive_g);

  // Kept for the page's tests (tests/browser/fixtures/windows-agent.json was made from one).
  fs::create_directories(TNA_ARTIFACTS_DIR);
  std::ofstream(std::string(TNA_ARTIFACTS_DIR) + "/windows-agent-snapshot.json") << body;

  const ordered_json snapshot = ordered_json::parse(body);
  const ordered_json& system = snapshot["payload"]["system"];
  ASSERT_TRUE(system.is_object()) << body;

  // Processor: the name in the registry; Windows keeps no load average.
  EXPECT_EQ(Members(system["cpu"]), "cores,logical_cores,model_name") << system["cpu"].dump();
  EXPECT_EQ(system["cpu"].value("model_name", ""), registry_cpu);

  // Memory: Wine's figures are the kernel's, read at about the same moment.
  const ordered_json& memory = system["memory"];
  ASSERT_EQ(Members(memory),
            "alloc_bytes,total_alloc_bytes,sys_bytes,physical_bytes,free_bytes,used_bytes")
      << memory.dump();
  const uint64_t physical = memory["physical_bytes"], free = memory["free_bytes"],
                 used = memory["used_bytes"];
  EXPECT_LE(Distance(physical, before.total), before.total / 100)
      << physical << " vs MemTotal " << before.total;
  EXPECT_TRUE(Between(free, before.available, after.available, before.total * 3 / 100))
      << free << " vs MemAvailable " << before.available << " .. " << after.available;
  EXPECT_EQ(used, physical - free);

  // Disks: the system drive first, then the fixed ones in letter order (Z: is Wine's view of
  // the Unix root); the optical, network and floppy drives are not disks of the PC.
  std::vector<std::string> paths;
  for (const auto& d : system["disks"]) {
    paths.push_back(d.value("path", ""));
    EXPECT_EQ(Members(d), "path,total_bytes,free_bytes") << d.dump();
  }
  ASSERT_EQ(paths, (std::vector<std::string>{"C:\\", "G:\\", "Z:\\"})) << system["disks"].dump();
  const struct {
    const ordered_json& disk;
    const platform::FileSystemSpace& host;
  } sizes[] = {{system["disks"][0], *drive_c}, {system["disks"][1], *drive_g}};
  for (const auto& s : sizes) {
    const uint64_t total = s.disk["total_bytes"], available = s.disk["free_bytes"];
    EXPECT_EQ(total, s.host.total) << s.disk.dump();
    // Other programs write to the same file system meanwhile.
    EXPECT_LE(Distance(available, s.host.available), s.host.total / 100)
        << s.disk.dump() << " vs statvfs " << s.host.available;
  }

  // The machine from the firmware table Wine built: maker and product, trimmed. Windows'
  // temperature needs administrator rights, so it stays out.
  const ordered_json& machine = system["machine"];
  EXPECT_EQ(machine.value("model_name", ""), "Dell Inc. Latitude 7490") << machine.dump();
  EXPECT_FALSE(machine.contains("temperature_c")) << machine.dump();
  EXPECT_FALSE(machine.contains("temp_source")) << machine.dump();

  // The committed fixture of the page's tests has the members this agent writes.
  const std::string refresh =
      std::string("refresh tests/browser/fixtures/windows-agent.json from ") + TNA_ARTIFACTS_DIR +
      "/windows-agent-snapshot.json";
  const ordered_json fixture = ordered_json::parse(
      Slurp(std::string(TNA_BROWSER_FIXTURES) + "/windows-agent.json"), nullptr, false);
  ASSERT_TRUE(fixture.is_object()) << refresh;
  for (const char* block : {"cpu", "memory", "disks", "machine"}) {
    EXPECT_EQ(Shape(fixture["payload"]["system"][block]), Shape(system[block]))
        << block << ": " << refresh;
  }
}

}  // namespace
}  // namespace tna::testing::wine
