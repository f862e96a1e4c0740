/*
 * Turns the text files the Linux kernel publishes, and a few system calls, into plain values about
 * the host. For the processor model, load, memory and mounts, a thin function reads the file and
 * hands its text to a parser that works on its argument alone, so the parsers can be run on any
 * text. No state is kept between calls. An unreadable file gives an empty string or nullopt, while
 * Mounts and StatFileSystem return an error with its text.
 */
#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/strings.h"
#include "platform/fs/fs.h"
#include "platform/sysinfo/sysinfo_linux.h"
#include "platform/text/text_posix.h"

namespace tna::platform {

namespace {

// Kernel files may pad their values with NUL bytes as well as white space.
std::string_view Trim(std::string_view s) {
  // The length 7 is spelled out because a view built from the literal alone would end before the
  // NUL and leave that byte untrimmed.
  return base::Trim(s, std::string_view(" \t\n\r\v\f\0", 7));
}

// Calls `fn(line)` for each line of `text`.
template <class Fn>
void EachLine(std::string_view text, Fn fn) {
  // Empty lines in the middle reach `fn`, but a final newline adds no extra line: "a\n\nb\n" gives
  // "a", "" and "b".
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    fn(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Decodes the kernel's \ooo escapes of blanks and backslashes in mount fields.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    // The bound makes sure three characters follow the backslash. "\040" gives (0 << 6) | (4 << 3)
    // | 0 = 32, a space; a backslash without three octal digits is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

int ProcessorCount() {
  // The kernel refuses a mask smaller than its own with EINVAL, so the mask doubles from 1024 up
  // to 1048576 processors until the call accepts it.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) break;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      int n = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return n > 0 ? n : 1;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;  // EINVAL: the kernel's set is larger than ours
  }
  // Reached when the affinity cannot be read. This counts the processors online, whether or not
  // the process may run on them.
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string ParseCPUModel(std::string_view cpuinfo) {
  // x86 names it "model name"; other architectures use one of the later keys.
  static constexpr std::string_view kKeys[] = {"model name", "Processor", "cpu model", "cpu"};
  // One slot per key, holding its first non-empty value. The choice follows the order of kKeys and
  // not that of the file: "model name" wins even when a "cpu" line comes before it.
  std::string_view found[std::size(kKeys)];
  EachLine(cpuinfo, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = Trim(line.substr(0, colon));
    for (size_t k = 0; k < std::size(kKeys); ++k) {
      // The whole key must match, so "cpu MHz" is not taken for "cpu".
      if (key == kKeys[k] && found[k].empty()) found[k] = Trim(line.substr(colon + 1));
    }
  });
  for (std::string_view v : found)
    if (!v.empty()) return std::string(v);
  return {};
}

std::string CPUModel() {
  auto text = ReadFile("/proc/cpuinfo");
  return text ? ParseCPUModel(*text) : std::string();
}

std::optional<double> ParseLoadAverage1(std::string_view loadavg) {
  std::string_view s = Trim(loadavg);
  std::string_view first = s.substr(0, s.find_first_of(" \t"));
  double v = 0;
  // The number must fill the whole field: "0.52" passes and "0.52x" does not. from_chars ignores
  // the locale, so the decimal point is read the same everywhere.
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), v);
  // "nan" and "inf" read as numbers too, and a record holding one cannot be written.
  if (ec != std::errc() || end != first.data() + first.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

std::optional<double> LoadAverage1() {
  auto text = ReadFile("/proc/loadavg");
  if (!text) return std::nullopt;
  return ParseLoadAverage1(*text);
}

std::optional<MemoryInfo> ParseMemInfo(std::string_view meminfo) {
  // Optionals keep a missing line apart from a value of zero.
  std::optional<uint64_t> total, available, free, buffers, cached;
  EachLine(meminfo, [&](std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view key = line.substr(0, colon);
    std::string_view rest = Trim(line.substr(colon + 1));
    uint64_t kib = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kib);
    if (ec != std::errc()) return;
    // What follows the digits is the unit: "16384 kB" becomes 16384 * 1024 = 16777216 bytes, and a
    // number without "kB" is taken as bytes.
    std::string_view unit = Trim(std::string_view(end, rest.data() + rest.size() - end));
    const uint64_t bytes = unit == "kB" ? kib * 1024 : kib;
    if (key == "MemTotal")
      total = bytes;
    else if (key == "MemAvailable")
      available = bytes;
    else if (key == "MemFree")
      free = bytes;
    else if (key == "Buffers")
      buffers = bytes;
    else if (key == "Cached")
      cached = bytes;
  });
  if (!total) return std::nullopt;
  MemoryInfo m;
  m.total = *total;
  // Kernels before 3.14 have no MemAvailable; free plus page cache is the usual estimate.
  m.available =
      available ? *available : free.value_or(0) + buffers.value_or(0) + cached.value_or(0);
  // The estimate may exceed the total; the cap keeps total - available from wrapping around in
  // unsigned arithmetic.
  if (m.available > m.total) m.available = m.total;
  return m;
}

std::optional<MemoryInfo> ReadMemoryInfo() {
  auto text = ReadFile("/proc/meminfo");
  if (!text) return std::nullopt;
  return ParseMemInfo(*text);
}

std::vector<Mount> ParseMounts(std::string_view text) {
  std::vector<Mount> out;
  EachLine(text, [&](std::string_view line) {
    std::string_view fields[3];
    size_t n = 0;
    // Takes the first three blank-separated fields and ignores the rest of the line. `line` is the
    // lambda's own view, so cutting it leaves the text alone.
    while (n < 3) {
      size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      size_t end = line.find_first_of(" \t");
      fields[n++] = line.substr(0, end);
      if (end == std::string_view::npos) break;
      line.remove_prefix(end);
    }
    if (n < 3) return;
    // Decoding comes after the split, as a decoded blank inside a path would otherwise break the
    // field in two.
    out.push_back(Mount{Unescape(fields[0]), Unescape(fields[1]), std::string(fields[2])});
  });
  return out;
}

base::Expected<std::vector<Mount>> Mounts() {
  auto text = ReadFile("/proc/self/mounts");
  if (!text) return base::Fail(text.error());
  return ParseMounts(*text);
}

base::Expected<FileSystemSpace> StatFileSystem(const std::string& path) {
  struct statvfs st {};
  int rc;
  do {
    rc = ::statvfs(path.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return base::Fail("statfs " + path + ": " + ErrnoText(errno));
  FileSystemSpace s;
  // Block counts are in units of f_frsize, not f_bsize. Widening first keeps the product from
  // overflowing where the fields are 32 bits. f_bavail leaves out the blocks reserved for root.
  s.total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  s.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return s;
}

std::string SerialNumber() {
  // The firmware table is readable by root only; boards without one may have a device tree.
  for (const char* path :
       {"/sys/class/dmi/id/product_serial", "/sys/firmware/devicetree/base/serial-number"}) {
    auto text = ReadFile(path);
    if (!text) continue;
    std::string_view v = Trim(*text);
    // A file holding nothing but padding counts as absent, and the next path is tried.
    if (!v.empty()) return std::string(v);
  }
  return {};
}

SMBIOSSystem DMISystem(const std::string& dir) {
  // Each name is read on its own, so one missing file leaves the other name intact.
  auto value = [&](const char* name) {
    auto text = ReadFile(dir + "/" + name);
    return text ? std::string(Trim(*text)) : std::string();
  };
  return {value("sys_vendor"), value("product_name")};
}

}  // namespace tna::platform
