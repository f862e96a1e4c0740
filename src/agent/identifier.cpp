#include "agent/identifier.h"

#include <algorithm>
#include <cstdint>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/digest/digest.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/netif/netif.h"

namespace tna::agent {

namespace {

constexpr const char* kIDFileName = "agent-id";
constexpr const char* kAuto = "auto";
constexpr const char* kFallbackID = "agent";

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
    char32_t c = ToLowerKept(base::NextRune(value, i));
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
  // Asked once as the agent starts, before any stop can come.
  auto list = platform::Interfaces(base::Context::Background());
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
