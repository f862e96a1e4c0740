#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/errno_text.h"
#include "platform/fs.h"
#include "platform/link.h"

namespace tna::platform {

namespace {

// One small sysfs value without its line end; empty when unreadable (some values refuse to
// be read while the link is down).
std::string Value(const std::string& dir, const char* file) {
  auto text = ReadFile(dir + "/" + file);
  if (!text) return {};
  std::string v = std::move(*text);
  while (!v.empty() && (v.back() == '\n' || v.back() == ' ')) v.pop_back();
  return v;
}

template <class T>
T Number(const std::string& text) {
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

Expected<LinkFacts> ReadLink(const std::string& name, const std::string& sys_class_net) {
  // The name becomes one path element; the kernel never gives such names, but never walk out.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return Fail("read link " + name + ": invalid interface name");
  }
  const std::string dir = sys_class_net + "/" + name;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return Fail("read link " + name + ": " + ErrnoText(errno));
  }
  LinkFacts f;
  f.carrier = Value(dir, "carrier") == "1";
  // Unknown speed reads as -1 or fails to read; both mean none.
  int64_t speed = Number<int64_t>(Value(dir, "speed"));
  f.speed_mbps = speed > 0 ? speed : 0;
  f.duplex = Value(dir, "duplex");
  if (f.duplex != "full" && f.duplex != "half") f.duplex.clear();
  f.wireless = Exists(dir + "/wireless") || Exists(dir + "/phy80211");
  f.rx_bytes = Number<uint64_t>(Value(dir, "statistics/rx_bytes"));
  f.tx_bytes = Number<uint64_t>(Value(dir, "statistics/tx_bytes"));
  return f;
}

}  // namespace tna::platform
