#include "platform/sysinfo/smbios.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

using namespace std::string_literals;

// One structure: type, length, a handle, the formatted bytes after the header, then the
// string set (each string with its NUL, and the set's closing NUL; two NULs when empty).
std::string Structure(uint8_t type, const std::string& formatted,
                      const std::vector<std::string>& strings, uint16_t handle = 0x0100) {
  std::string s;
  s.push_back(static_cast<char>(type));
  s.push_back(static_cast<char>(4 + formatted.size()));
  s.push_back(static_cast<char>(handle & 0xFF));
  s.push_back(static_cast<char>(handle >> 8));
  s += formatted;
  for (const auto& str : strings) s += str + '\0';
  if (strings.empty()) s.push_back('\0');
  s.push_back('\0');
  return s;
}

// BIOS Information as firmware writes it: vendor, version and date strings.
const std::string kBios = Structure(0, "\x01\x02\x00\xf0\x03\x7f\x80\x98\x9a\x0b\x00\x00\x00\x00"s,
                                    {"Dell Inc.", "1.21.0", "07/06/2022"}, 0x0000);
// System Information of an SMBIOS 2.4+ table (27 bytes): manufacturer 1, product 2, version 3,
// serial 4, a UUID, wake-up type, SKU 5 and family 6.
std::string System(uint8_t manufacturer, uint8_t product, const std::vector<std::string>& strings) {
  std::string f;
  f += static_cast<char>(manufacturer);
  f += static_cast<char>(product);
  f += "\x03\x04"s;
  f += std::string(16, '\x5a');  // UUID
  f += "\x06\x05\x06"s;
  return Structure(1, f, strings, 0x0001);
}
const std::string kDellSystem = System(
    1, 2, {"Dell Inc.", "Latitude 7490", "Not Specified", "4XYZ123", "SKU=0817", "Latitude"});
// Base Board and Chassis, with and without strings; the end-of-table structure.
const std::string kBoard = Structure(2, "\x01\x02\x03\x04\x05\x09\x06\x03\x00\x0a\x00"s,
                                     {"Dell Inc.", "0KTW76", "A00", "/4XYZ123/CNWS2008", "Tag"});
const std::string kNoStrings = Structure(32, "\x00\x00\x00\x00\x00\x00\x00"s, {});
const std::string kEnd = Structure(127, "", {}, 0xFEFF);

TEST(ParseSMBIOSSystemTest, Tables) {
  const struct {
    const char* name;
    std::string table;
    SMBIOSSystem want;
  } cases[] = {
      {"firmware order",
       kBios + kDellSystem + kBoard + kNoStrings + kEnd,
       {"Dell Inc.", "Latitude 7490"}},
      {"structures without strings before it",
       kNoStrings + kNoStrings + kDellSystem + kEnd,
       {"Dell Inc.", "Latitude 7490"}},
      {"padded strings are trimmed",
       System(1, 2, {"  LENOVO ", "20XWCTO1WW   "}) + kEnd,
       {"LENOVO", "20XWCTO1WW"}},
      {"numbers in any order",
       System(2, 1, {"Latitude 7490", "Dell Inc."}),
       {"Dell Inc.", "Latitude 7490"}},
      {"string number 0 names nothing", System(0, 0, {"unused"}) + kEnd, {"", ""}},
      {"number beyond the set", System(1, 3, {"HP", "EliteBook"}) + kEnd, {"HP", ""}},
      {"no strings at all", System(1, 2, {}) + kEnd, {"", ""}},
      // An SMBIOS 2.0 structure ends after the serial number.
      {"short 2.0 structure",
       Structure(1, "\x01\x02\x00\x00"s, {"Acer", "Aspire 5"}),
       {"Acer", "Aspire 5"}},
      {"too short to hold a product",
       Structure(1, "\x01"s, {"Nobody"}) + System(1, 2, {"ASUSTeK", "X515"}),
       {"ASUSTeK", "X515"}},
      {"first of two",
       kDellSystem + System(1, 2, {"Other", "Model"}),
       {"Dell Inc.", "Latitude 7490"}},
      {"after the end of the table", kBios + kEnd + kDellSystem, {"", ""}},
      {"none in the table", kBios + kBoard + kEnd, {"", ""}},
      {"empty", "", {"", ""}},
      {"header cut short", "\x01\x1b\x01"s, {"", ""}},
      {"length below the header", "\x00\x03\x00\x00\x00\x00"s + kDellSystem, {"", ""}},
      {"length beyond the bytes", kBios + kDellSystem.substr(0, 20), {"", ""}},
      {"string set without its end",
       kBios + kDellSystem.substr(0, kDellSystem.size() - 1),
       {"", ""}},
      {"string set cut inside a string", kDellSystem.substr(0, 40), {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSMBIOSSystem(c.table), c.want) << c.name;
}

// Windows' answer: used-2.0 flag, major, minor and DMI revision, a 32-bit length, the table.
std::string Raw(uint32_t length, const std::string& table) {
  std::string raw = "\x00\x03\x04\x00"s;
  for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return raw + table;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Wine's answers to the raw SMBIOS request, captured from Windows programs under Wine 8 on a
// host without firmware tables, and with /sys/class/dmi/id naming a "Dell Inc." "Latitude
// 7490   " (Wine builds its table from those files).
TEST(SMBIOSTableFromRawTest, WineTables) {
  const std::string plain = FromHex(
      "000204007b0000000018000000000000000004000000000000000000ffffffff0000011b0100000000003d12"
      "19c7c4c5404aaa1f6d2a48adfda40200000000031502000002000000020202020000000000000003000002"
      "0f03000000000000050002000a000000201404000000000000000000000000000000000000007f04050000"
      "00");
  const std::string named = FromHex(
      "00020400950000000018000000000000000004000000000000000000ffffffff0000011b0100010200003d12"
      "19c7c4c5404aaa1f6d2a48adfda402000044656c6c20496e632e004c61746974756465203734393020202000"
      "000315020000020000000202020200000000000000030000020f03000000000000050002000a0000002014"
      "04000000000000000000000000000000000000007f0405000000");
  EXPECT_EQ(SMBIOSTableFromRaw(plain).size(), 0x7bu);
  EXPECT_EQ(ParseSMBIOSSystem(SMBIOSTableFromRaw(plain)), SMBIOSSystem{});
  EXPECT_EQ(ParseSMBIOSSystem(SMBIOSTableFromRaw(named)),
            (SMBIOSSystem{"Dell Inc.", "Latitude 7490"}));
}

TEST(SMBIOSTableFromRawTest, Header) {
  const std::string table = kBios + kDellSystem + kEnd;
  const struct {
    const char* name;
    std::string raw;
    std::string want;
  } cases[] = {
      {"whole table", Raw(table.size(), table), table},
      {"length short of the bytes", Raw(kBios.size(), table), kBios},
      {"length beyond the bytes", Raw(0x10000, table), table},
      {"length of 2^32 - 1", Raw(0xFFFFFFFF, table), table},
      {"header only", Raw(0, ""), ""},
      {"header cut short", "\x00\x03\x04\x00\x10\x00"s, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SMBIOSTableFromRaw(c.raw), c.want) << c.name;
  EXPECT_EQ(ParseSMBIOSSystem(SMBIOSTableFromRaw(Raw(table.size(), table))),
            (SMBIOSSystem{"Dell Inc.", "Latitude 7490"}));
}

}  // namespace
}  // namespace tna::platform
