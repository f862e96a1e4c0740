#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "base/strings.h"
#include "platform/fs/fs.h"
#include "platform/netif/link_linux.h"
#include "platform/text/text_posix.h"

namespace tna::platform {

namespace {

// A value without its line end.
std::string_view Trimmed(std::string_view v) { return base::TrimRight(v, "\n "); }

std::string Value(const std::string& dir, const char* file) {
  auto text = ReadFile(dir + "/" + file);
  return text ? std::move(*text) : std::string();
}

template <class T>
T Number(std::string_view text) {
  text = Trimmed(text);
  T v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return T{};
  return v;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

LinkFacts ParseLinkFiles(const LinkFiles& files) {
  LinkFacts f;
  f.carrier = Trimmed(files.carrier) == "1";
  // Unknown speed reads as -1 or fails to read; both mean none.
  int64_t speed = Number<int64_t>(files.speed);
  f.speed_mbps = speed > 0 ? speed : 0;
  std::string_view duplex = Trimmed(files.duplex);
  if (duplex == "full" || duplex == "half") f.duplex = duplex;
  f.rx_bytes = Number<uint64_t>(files.rx_bytes);
  f.tx_bytes = Number<uint64_t>(files.tx_bytes);
  return f;
}

base::Expected<LinkFacts> ReadLink(const std::string& name, const std::string& sys_class_net) {
  // The name becomes one path element; the kernel never gives such names, but never walk out.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return base::Fail("read link " + name + ": invalid interface name");
  }
  const std::string dir = sys_class_net + "/" + name;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return base::Fail("read link " + name + ": " + ErrnoText(errno));
  }
  LinkFacts f = ParseLinkFiles(LinkFiles{
      .carrier = Value(dir, "carrier"),
      .speed = Value(dir, "speed"),
      .duplex = Value(dir, "duplex"),
      .rx_bytes = Value(dir, "statistics/rx_bytes"),
      .tx_bytes = Value(dir, "statistics/tx_bytes"),
  });
  f.wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
  return f;
}

std::vector<Link> ReadLinks(const base::Context& ctx, const std::vector<Interface>& ifaces) {
  std::vector<Link> out(ifaces.size());
  for (size_t i = 0; i < ifaces.size() && !ctx.Done(); ++i) {
    const Interface& itf = ifaces[i];
    // The loopback is no link a user would call connected.
    if (itf.flags & kFlagLoopback) continue;
    auto facts = ReadLink(itf.name);
    if (facts) {
      out[i].facts = std::move(*facts);
    } else {
      // Gone, or renamed and so no longer this interface; else its files just could not be
      // read.
      out[i].gone = if_nametoindex(itf.name.c_str()) != static_cast<unsigned>(itf.index);
    }
  }
  return out;
}

}  // namespace tna::platform
