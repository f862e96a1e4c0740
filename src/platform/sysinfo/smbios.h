#pragma once

#include <string>
#include <string_view>

// The firmware's SMBIOS structure table, where the machine's maker names it. The table comes
// from outside the program (the firmware, through the system): every read stays inside it.
namespace tna::platform {

// The names of the System Information structure (type 1), trimmed; empty when absent.
struct SMBIOSSystem {
  std::string manufacturer;
  std::string product;

  bool operator==(const SMBIOSSystem&) const = default;
};

// The first System Information structure of a structure table (the form of Linux's
// /sys/firmware/dmi/tables/DMI). Stops at the end-of-table structure, at the end of the bytes,
// or at the first structure that does not fit them.
SMBIOSSystem ParseSMBIOSSystem(std::string_view table);

// The structure table inside Windows' raw SMBIOS firmware table: an 8-byte header whose last
// four bytes (little-endian) give the table's length, then the table. A length beyond the bytes
// there is cut to them; empty when even the header is short.
std::string_view SMBIOSTableFromRaw(std::string_view raw);

}  // namespace tna::platform
