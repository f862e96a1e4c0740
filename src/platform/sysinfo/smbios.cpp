#include "platform/sysinfo/smbios.h"

#include <cstdint>

#include "base/strings.h"

namespace tna::platform {

namespace {

constexpr uint8_t kSystemInformation = 1;
constexpr uint8_t kEndOfTable = 127;
// Type, length and handle; a structure's formatted part is never shorter.
constexpr size_t kHeaderSize = 4;
// Offsets of the string numbers in the System Information structure.
constexpr size_t kManufacturerOffset = 4;
constexpr size_t kProductOffset = 5;

uint8_t Byte(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// String `number` (from 1) of a structure's string set; 0 names no string.
std::string StringNumber(std::string_view strings, uint8_t number) {
  if (number == 0) return {};
  for (unsigned n = 1; !strings.empty(); ++n) {
    const size_t nul = strings.find('\0');
    const std::string_view s = strings.substr(0, nul);
    if (n == number) return std::string(base::Trim(s));
    if (nul == std::string_view::npos || s.empty()) break;
    strings.remove_prefix(nul + 1);
  }
  return {};
}

}  // namespace

SMBIOSSystem ParseSMBIOSSystem(std::string_view table) {
  size_t pos = 0;
  while (table.size() - pos >= kHeaderSize) {
    const uint8_t type = Byte(table, pos);
    const size_t length = Byte(table, pos + 1);
    if (length < kHeaderSize || length > table.size() - pos) break;
    // The string set follows the formatted part and ends with two NULs (just two when empty).
    const size_t strings = pos + length;
    const size_t end = table.find(std::string_view("\0\0", 2), strings);
    if (end == std::string_view::npos) break;
    if (type == kSystemInformation && length > kProductOffset) {
      const std::string_view set = table.substr(strings, end + 1 - strings);
      return {StringNumber(set, Byte(table, pos + kManufacturerOffset)),
              StringNumber(set, Byte(table, pos + kProductOffset))};
    }
    if (type == kEndOfTable) break;
    pos = end + 2;
  }
  return {};
}

std::string_view SMBIOSTableFromRaw(std::string_view raw) {
  constexpr size_t kRawHeader = 8;
  if (raw.size() < kRawHeader) return {};
  const uint32_t length = Byte(raw, 4) | (Byte(raw, 5) << 8) | (Byte(raw, 6) << 16) |
                          (static_cast<uint32_t>(Byte(raw, 7)) << 24);
  return raw.substr(kRawHeader, length);
}

}  // namespace tna::platform
