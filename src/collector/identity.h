#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "model/payload.h"
#include "platform/netif/netif.h"

// Identity facts: who and where the agent runs. Never fail; what cannot be found stays empty.
namespace tna::collector {

using StringList = std::optional<std::vector<std::string>>;

inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";

// The identity block of a payload for the agent configured in `cfg`. Every question to the
// system ends with `ctx`.
model::Identity Identity(const base::Context& ctx, const config::Config& cfg);

// The payload's own identity fields (agent ID and name, host and user name, system and
// architecture), all from its identity block; a host name the block lacks is asked of the
// system once more.
void FillPayloadIdentity(model::Payload& p);

std::string currentUserName();
// Addresses and hardware addresses of the interfaces that are up and not loopback.
std::pair<StringList, StringList> localNetworkIdentity(const base::Context& ctx);
std::pair<StringList, StringList> LocalNetworkIdentityFrom(
    const base::Expected<std::vector<platform::Interface>>& list);
// The resolvers of the resolver file.
StringList dnsServers();
StringList DnsServersFrom(const std::string& path);
// The resolvers of the interfaces: those of `primary` (an interface index) first, then those
// of the other interfaces that are up, each once; null when there are none.
StringList DnsServersOfInterfaces(const std::vector<platform::Interface>& ifaces, int primary);
// The system's resolvers: the resolver file (POSIX), the interfaces' own (Windows).
StringList SystemDnsServers(const base::Expected<std::vector<platform::Interface>>& ifaces,
                            int primary);

// The name servers of resolver-file text that arrives in pieces of any size. One line is held
// at a time, and a line longer than 64 KiB ends the reading, so an endless line costs no more.
class ResolverLines {
 public:
  // Takes the next piece; false once the reading has ended.
  bool Feed(std::string_view piece);
  // The servers found, the last line's included when it has no line end.
  StringList Finish();

 private:
  std::string line_;
  StringList servers_;
  bool ended_ = false;
};

}  // namespace tna::collector
