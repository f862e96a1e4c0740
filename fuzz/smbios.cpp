// The firmware's SMBIOS table, each input read both as Windows hands it over (a header, then
// the table) and as Linux publishes it (the table alone).
#include <string>

#include "check.h"
#include "platform/sysinfo/smbios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view raw = fuzz::Text(data, size);
  const std::string_view table = platform::SMBIOSTableFromRaw(raw);
  FUZZ_CHECK(table.empty() || (table.data() == raw.data() + 8 && table.size() <= raw.size() - 8));
  for (std::string_view t : {raw, table}) {
    const platform::SMBIOSSystem names = platform::ParseSMBIOSSystem(t);
    // Each name is a trimmed piece of one string of the table.
    for (const std::string& name : {names.manufacturer, names.product}) {
      if (name.empty()) continue;
      FUZZ_CHECK(name.find('\0') == std::string::npos);
      FUZZ_CHECK(name.front() != ' ' && name.back() != ' ');
      FUZZ_CHECK(t.find(name) != std::string_view::npos);
    }
  }
  return 0;
}
