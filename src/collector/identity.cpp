#include "collector/identity.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "base/strings.h"
#include "collector/util.h"
#include "platform/host/host.h"
#include "platform/netif/route.h"

namespace tna::collector {

namespace {

// Longest resolver-file line read; a longer one ends the reading.
constexpr size_t kMaxLine = 64 * 1024;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

void Append(StringList& list, std::string value) {
  if (!list) list.emplace();
  list->push_back(std::move(value));
}

// Appends the name server of one resolver line, if it names exactly one.
void TakeNameserver(std::string_view raw, StringList& out) {
  std::string_view line = base::Trim(raw);
  if (!line.starts_with("nameserver ")) return;
  auto fields = Fields(line);
  if (fields.size() == 2) Append(out, std::string(fields[1]));
}

}  // namespace

std::string currentUserName() {
  if (auto name = platform::CurrentUserName(); name && !name->empty()) return *name;
  for (const char* var : {"USER", "USERNAME", "LOGNAME"}) {
    const char* v = std::getenv(var);
    if (!v) continue;
    std::string_view t = base::Trim(v);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

std::pair<StringList, StringList> LocalNetworkIdentityFrom(
    const base::Expected<std::vector<platform::Interface>>& list) {
  StringList ips, macs;
  if (!list) return {ips, macs};
  for (const platform::Interface& itf : *list) {
    if ((itf.flags & platform::kFlagLoopback) || !(itf.flags & platform::kFlagUp)) continue;
    if (!itf.hardware_address.empty())
      Append(macs, platform::HardwareAddressText(itf.hardware_address));
    for (const platform::InterfaceAddress& a : itf.addresses) {
      // Only addresses that come with a prefix length count.
      if (a.prefix < 0) continue;
      Append(ips, a.ip);
    }
  }
  return {ips, macs};
}

std::pair<StringList, StringList> localNetworkIdentity(const base::Context& ctx) {
  return LocalNetworkIdentityFrom(platform::Interfaces(ctx));
}

bool ResolverLines::Feed(std::string_view piece) {
  while (!ended_ && !piece.empty()) {
    size_t nl = piece.find('\n');
    line_.append(piece.substr(0, nl));
    if (line_.size() > kMaxLine) {
      ended_ = true;
      line_.clear();
      break;
    }
    if (nl == std::string_view::npos) break;
    TakeNameserver(line_, servers_);
    line_.clear();
    piece.remove_prefix(nl + 1);
  }
  return !ended_;
}

StringList ResolverLines::Finish() {
  if (!line_.empty()) TakeNameserver(line_, servers_);
  line_.clear();
  return std::move(servers_);
}

StringList DnsServersFrom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ResolverLines lines;
  char buf[8192];
  while (in) {
    in.read(buf, sizeof buf);
    if (!lines.Feed(std::string_view(buf, static_cast<size_t>(in.gcount())))) break;
  }
  return lines.Finish();
}

StringList dnsServers() { return DnsServersFrom(kResolvConfPath); }

StringList DnsServersOfInterfaces(const std::vector<platform::Interface>& ifaces, int primary) {
  StringList out;
  auto take = [&](const platform::Interface& itf) {
    for (const std::string& s : itf.dns_servers) {
      if (!out || std::find(out->begin(), out->end(), s) == out->end()) Append(out, s);
    }
  };
  for (const platform::Interface& itf : ifaces) {
    if (itf.index == primary) take(itf);
  }
  for (const platform::Interface& itf : ifaces) {
    if (itf.index != primary && (itf.flags & platform::kFlagUp)) take(itf);
  }
  return out;
}

model::Identity Identity(const base::Context& ctx, const config::Config& cfg) {
  model::Identity id;
  if (auto host = platform::Hostname()) id.Hostname = *host;
  const auto ifaces = platform::Interfaces(ctx);
  auto [ips, macs] = LocalNetworkIdentityFrom(ifaces);
  int primary = 0;
  if (ifaces) {
    if (auto routes = platform::Routes(ctx)) {
      id.DefaultGateway = platform::DefaultGateway(*routes, *ifaces);
      if (const platform::Route* r = platform::InternetRoute(*routes, *ifaces))
        primary = r->interface_index;
    }
  }
  id.DNSServers = SystemDnsServers(ifaces, primary);
  id.UserName = currentUserName();
  id.OS = platform::kBuildOS;
  id.OSVersion = platform::kBuildArch;
  id.LocalIPs = std::move(ips);
  id.MACAddresses = std::move(macs);
  id.AgentName = cfg.Agent.Name;
  id.AgentID = cfg.Agent.ID;
  return id;
}

void FillPayloadIdentity(model::Payload& p) {
  const model::Identity& id = p.Identity;
  p.AgentID = id.AgentID;
  p.AgentName = id.AgentName;
  p.Hostname = id.Hostname;
  if (p.Hostname.empty()) {
    if (auto h = platform::Hostname()) p.Hostname = *h;
  }
  p.UserName = id.UserName;
  p.OS = id.OS;
  p.OSVersion = id.OSVersion;
}

}  // namespace tna::collector
