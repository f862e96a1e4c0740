#include <algorithm>
#include <cstdint>

#include "agent/agent.h"
#include "base/strings.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/netif/netif.h"

namespace tna::agent {

namespace {

constexpr const char* kIDFileName = "agent-id";
constexpr const char* kAuto = "auto";
constexpr const char* kFallbackID = "agent";

// Decodes one UTF-8 character at s[i]; an invalid byte is one character of its own.
// Returns the code point (0xFFFD for an invalid byte) and advances i.
char32_t NextRune(std::string_view s, size_t& i) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

// Lower-case mapping, as far as it can produce a letter we keep: ASCII, plus the two
// characters outside ASCII whose lower case is an ASCII letter.
char32_t ToLowerKept(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + ('a' - 'A');
  if (c == 0x212A) return 'k';  // KELVIN SIGN
  if (c == 0x0130) return 'i';  // LATIN CAPITAL LETTER I WITH DOT ABOVE
  return c;
}

}  // namespace

std::string sanitizeID(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  bool in_run = false;
  for (size_t i = 0; i < value.size();) {
    char32_t c = ToLowerKept(NextRune(value, i));
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
      in_run = false;
    } else if (!in_run) {
      out.push_back('-');
      in_run = true;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return kFallbackID;
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::vector<std::string> networkInterfacesForID() {
  std::vector<std::string> out;
  auto list = platform::Interfaces();
  if (!list) return out;
  for (const auto& itf : *list) {
    if ((itf.flags & platform::kFlagLoopback) || itf.hardware_address.empty()) continue;
    out.push_back(platform::HardwareAddressText(itf.hardware_address));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string resolveAgentID(const std::string& configured, const std::string& cachePath) {
  std::string id(base::Trim(configured));
  if (!id.empty() && id != kAuto) return id;

  std::string dir = platform::DirName(cachePath);
  std::string id_path = platform::JoinPath(dir, kIDFileName);
  if (auto stored = platform::ReadFile(id_path)) {
    std::string v = sanitizeID(std::string(base::Trim(*stored)));
    if (!v.empty() && v != kFallbackID) return v;
  }

  auto host_name = platform::Hostname();
  std::string host = host_name ? *host_name : "";
  if (host.empty()) host = platform::kBuildOS;
  std::string digest_input = host;
  for (const auto& mac : networkInterfacesForID()) digest_input += mac;
  std::string generated = sanitizeID(host) + "-" + platform::Sha1Hex(digest_input).substr(0, 8);

  // Failing to store it only means deriving it again at the next start.
  if (!platform::MkdirAll(dir, 0755)) (void)platform::WriteFile(id_path, generated, 0600);
  return generated;
}

}  // namespace tna::agent
