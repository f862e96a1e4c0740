#include "diagnosis/address_range.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstdint>
#include <cstring>

namespace tna::diagnosis {

namespace {

bool IsPublic4(const unsigned char a[4]) {
  const uint32_t v = uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
  const struct {
    uint32_t base;
    int bits;
  } kPrivate[] = {
      {0x00000000, 8},   // 0.0.0.0/8, "this network"
      {0x0A000000, 8},   // 10.0.0.0/8
      {0x64400000, 10},  // 100.64.0.0/10, carrier-grade NAT
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // 169.254.0.0/16, link-local
      {0xAC100000, 12},  // 172.16.0.0/12
      {0xC0A80000, 16},  // 192.168.0.0/16
  };
  for (const auto& r : kPrivate) {
    if ((v >> (32 - r.bits)) == (r.base >> (32 - r.bits))) return false;
  }
  return true;
}

// The address's bytes (4 or 16; 0 when it is no literal), its zone left out.
size_t Parse(const std::string& address, unsigned char out[16]) {
  std::string text = address;
  if (const size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  if (inet_pton(AF_INET, text.c_str(), out) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), out) == 1) return 16;
  return 0;
}

}  // namespace

bool SameAddress(const std::string& a, const std::string& b) {
  unsigned char x[16], y[16];
  const size_t n = Parse(a, x);
  return n != 0 && n == Parse(b, y) && std::memcmp(x, y, n) == 0;
}

bool IsPublicAddress(const std::string& address) {
  unsigned char a[16];
  const size_t n = Parse(address, a);
  if (n == 4) return IsPublic4(a);
  if (n != 16) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(a, kMapped, sizeof kMapped) == 0) return IsPublic4(a + 12);
  static const unsigned char kZero[16] = {};
  // :: and ::1
  if (std::memcmp(a, kZero, 15) == 0 && (a[15] == 0 || a[15] == 1)) return false;
  if ((a[0] & 0xfe) == 0xfc) return false;                  // fc00::/7, unique local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;  // fe80::/10, link-local
  return true;
}

}  // namespace tna::diagnosis
