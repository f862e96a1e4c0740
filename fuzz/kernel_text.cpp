// The kernel's text files read for host facts: built once per file, the file named by
// TNA_FUZZ_KERNEL_FILE (cpuinfo, loadavg, meminfo, mounts, link: the /sys/class/net values,
// wireless: /proc/net/wireless).
#include <cmath>
#include <string>

#include "check.h"
#include "platform/netif/link_linux.h"
#include "platform/sysinfo/sysinfo_linux.h"
#include "platform/wifi/wifi_linux.h"

#define TNA_FUZZ_IS(name) (std::string_view(TNA_FUZZ_KERNEL_FILE) == name)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view text = fuzz::Text(data, size);
  if constexpr (TNA_FUZZ_IS("cpuinfo")) {
    const std::string model = platform::ParseCPUModel(text);
    FUZZ_CHECK(model.find('\n') == std::string::npos);
  } else if constexpr (TNA_FUZZ_IS("loadavg")) {
    if (auto load = platform::ParseLoadAverage1(text)) FUZZ_CHECK(std::isfinite(*load));
  } else if constexpr (TNA_FUZZ_IS("meminfo")) {
    if (auto mem = platform::ParseMemInfo(text)) FUZZ_CHECK(mem->available <= mem->total);
  } else if constexpr (TNA_FUZZ_IS("mounts")) {
    for (const auto& m : platform::ParseMounts(text))
      FUZZ_CHECK(!m.source.empty() && !m.type.empty());
  } else if constexpr (TNA_FUZZ_IS("link")) {
    // Five values, one a line, in the order of LinkFiles.
    platform::LinkFiles files;
    std::string* fields[] = {&files.carrier, &files.speed, &files.duplex, &files.rx_bytes,
                             &files.tx_bytes};
    std::string_view rest = text;
    for (std::string* f : fields) {
      const size_t nl = rest.find('\n');
      *f = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
      rest.remove_prefix(f->size());
    }
    const platform::LinkFacts facts = platform::ParseLinkFiles(files);
    FUZZ_CHECK(facts.speed_mbps >= 0);
    FUZZ_CHECK(facts.duplex.empty() || facts.duplex == "full" || facts.duplex == "half");
  } else if constexpr (TNA_FUZZ_IS("wireless")) {
    if (auto level = platform::ProcWirelessSignal(text, "wlan0")) FUZZ_CHECK(*level <= 0);
  }
  return 0;
}
