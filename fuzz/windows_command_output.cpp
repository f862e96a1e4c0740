// What the Windows commands for the serial number print: wmic (often UTF-16) and PowerShell.
#include <string>

#include "check.h"
#include "collector/system.h"

namespace {

bool Trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  return s.empty() || (kSpace.find(s.front()) == std::string_view::npos &&
                       kSpace.find(s.back()) == std::string_view::npos);
}

// Well-formed UTF-8: what the converter must make of any UTF-16 text.
bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  const std::string_view out = fuzz::Text(data, size);

  const std::string wmic = collector::SerialFromWmicOutput(out);
  FUZZ_CHECK(Trimmed(wmic));
  FUZZ_CHECK(wmic.find('\n') == std::string::npos);

  // UTF-16 output (a byte-order mark) always becomes valid UTF-8.
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    FUZZ_CHECK(ValidUTF8(collector::Utf8FromCommandOutput(out)));
  }

  FUZZ_CHECK(Trimmed(collector::SerialFromPowerShellOutput(out)));
  return 0;
}
