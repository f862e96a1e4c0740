#include "model/json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace tna::model {

namespace {

// Bytes copied into a string as they are; everything else takes the slow path (escape, or a
// UTF-8 check for bytes from 0x80 up).
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// Length of the valid UTF-8 sequence that starts at s[i] (a byte from 0x80 up), or 0 when
// that byte is not the start of one: stray continuation bytes, overlong forms, encoded
// surrogates, code points above U+10FFFF and truncated sequences all give 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  auto in = [&](size_t k, unsigned lo, unsigned hi) {
    if (i + k >= s.size()) return false;
    auto b = static_cast<unsigned char>(s[i + k]);
    return b >= lo && b <= hi;
  };
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned hi = c == 0xED ? 0x9F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;
    return in(1, lo, hi) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (kPlainByte[c]) {
      ++i;
      continue;
    }
    size_t len = 1;
    std::string_view escape;
    char u00[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    if (c >= 0x80) {
      len = Utf8SequenceLength(s, i);
      if (len == 0) {
        len = 1;
        escape = "\\ufffd";
      } else if (len == 3 && c == 0xE2 && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        // JavaScript reads these two as line ends inside string literals.
        escape = s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        i += len;
        continue;
      }
    } else {
      switch (c) {
        case '"': escape = "\\\""; break;
        case '\\': escape = "\\\\"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        case '\t': escape = "\\t"; break;
        default: escape = std::string_view(u00, sizeof u00); break;  // controls, < > &
      }
    }
    out.append(s.data() + start, i - start);
    out.append(escape);
    i += len;
    start = i;
  }
  out.append(s.data() + start, s.size() - start);
}

// Shortest round-trip digits, laid out in plain notation for 1e-6 <= |v| < 1e21 and in
// exponent notation (no leading exponent zeros) outside. `v` is finite.
void AppendFloat(std::string& out, double v) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0" : "0");
    return;
  }
  char sci[32];
  auto end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  // sci holds [-]d[.ddd]e(+|-)dd[d]
  const char* p = sci;
  bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  ++p;  // 'e'
  char exp_sign = *p++;
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (exp_sign == '-') exp = -exp;

  if (negative) out.push_back('-');
  double mag = std::fabs(v);
  if (mag < 1e-6 || mag >= 1e21) {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits + 1, n - 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    char ebuf[8];
    auto eend = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp).ptr;
    out.append(ebuf, eend);
    return;
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, n);
  } else if (point >= n) {
    out.append(digits, n);
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, point);
    out.push_back('.');
    out.append(digits + point, n - point);
  }
}

template <class Int>
void AppendInteger(std::string& out, Int v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

}  // namespace

void JsonWriter::Separate() {
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view name) {
  Separate();
  out_.push_back('"');
  AppendEscaped(out_, name);
  out_.append("\":");
  need_comma_ = false;
}

void JsonWriter::String(std::string_view s) {
  Separate();
  out_.push_back('"');
  AppendEscaped(out_, s);
  out_.push_back('"');
  need_comma_ = true;
}

void JsonWriter::Int(int64_t v) {
  Separate();
  AppendInteger(out_, v);
  need_comma_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  Separate();
  AppendInteger(out_, v);
  need_comma_ = true;
}

void JsonWriter::Float(double v) {
  Separate();
  need_comma_ = true;
  if (!std::isfinite(v)) {
    // Nothing is written: the text is unusable once the writer has failed.
    if (!error_) error_ = Error(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf"));
    return;
  }
  AppendFloat(out_, v);
}

void JsonWriter::Bool(bool v) {
  Separate();
  out_.append(v ? "true" : "false");
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_.append("null");
  need_comma_ = true;
}

void JsonWriter::TimeValue(const Time& t) {
  Separate();
  need_comma_ = true;
  out_.push_back('"');
  if (!AppendTime(out_, t)) {
    if (!error_) error_ = Error("json: unsupported value: time outside the years 0001 to 9999 or offset not in whole minutes below 24 hours");
    return;
  }
  out_.push_back('"');
}

namespace {

// Member writers for the omit-empty rule: the *Omit forms leave the member out when it holds
// its type's empty value.
void Str(JsonWriter& w, std::string_view key, const std::string& v) {
  w.Key(key);
  w.String(v);
}
void StrOmit(JsonWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) Str(w, key, v);
}
void IntMember(JsonWriter& w, std::string_view key, int64_t v) {
  w.Key(key);
  w.Int(v);
}
void IntOmit(JsonWriter& w, std::string_view key, int64_t v) {
  if (v != 0) IntMember(w, key, v);
}
void UintMember(JsonWriter& w, std::string_view key, uint64_t v) {
  w.Key(key);
  w.Uint(v);
}
void UintOmit(JsonWriter& w, std::string_view key, uint64_t v) {
  if (v != 0) UintMember(w, key, v);
}
void FloatOmit(JsonWriter& w, std::string_view key, double v) {
  // NaN compares unequal to 0, so it still reaches the writer and fails the record.
  if (v != 0) {
    w.Key(key);
    w.Float(v);
  }
}
void BoolMember(JsonWriter& w, std::string_view key, bool v) {
  w.Key(key);
  w.Bool(v);
}

// A list that is always written: null when absent, [] when empty.
template <class T, class WriteItem>
void List(JsonWriter& w, std::string_view key, const std::optional<std::vector<T>>& list, WriteItem write_item) {
  w.Key(key);
  if (!list) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const T& item : *list) write_item(w, item);
  w.EndArray();
}

void WriteText(JsonWriter& w, const std::string& s) { w.String(s); }

void WriteResult(JsonWriter& w, const Result& r) {
  w.BeginObject();
  Str(w, "type", r.Type);
  Str(w, "name", r.Name);
  Str(w, "target", r.Target);
  BoolMember(w, "success", r.Success);
  StrOmit(w, "error", r.Error);
  FloatOmit(w, "latency_ms", r.LatencyMS);
  FloatOmit(w, "min_latency_ms", r.MinLatencyMS);
  FloatOmit(w, "max_latency_ms", r.MaxLatencyMS);
  FloatOmit(w, "packet_loss", r.PacketLoss);
  FloatOmit(w, "jitter_ms", r.JitterMS);
  FloatOmit(w, "response_time_ms", r.ResponseTimeMS);
  FloatOmit(w, "connect_time_ms", r.ConnectTimeMS);
  FloatOmit(w, "total_time_ms", r.TotalTimeMS);
  IntOmit(w, "http_status_code", r.HTTPStatusCode);
  StrOmit(w, "resolved_address", r.ResolvedAddress);
  FloatOmit(w, "collection_elapsed_ms", r.CollectionElapsed);
  IntOmit(w, "bytes_transferred", r.BytesTransferred);
  FloatOmit(w, "throughput_mbps", r.ThroughputMbps);
  StrOmit(w, "speed_kind", r.SpeedKind);
  w.EndObject();
}

void WriteIdentity(JsonWriter& w, const Identity& id) {
  w.BeginObject();
  Str(w, "hostname", id.Hostname);
  Str(w, "os", id.OS);
  Str(w, "os_version", id.OSVersion);
  List(w, "local_ips", id.LocalIPs, WriteText);
  StrOmit(w, "default_gateway", id.DefaultGateway);
  List(w, "dns_servers", id.DNSServers, WriteText);
  List(w, "mac_addresses", id.MACAddresses, WriteText);
  Str(w, "agent_name", id.AgentName);
  Str(w, "agent_id", id.AgentID);
  StrOmit(w, "user_name", id.UserName);
  if (id.CollectionNotes && !id.CollectionNotes->empty()) List(w, "collection_notes", id.CollectionNotes, WriteText);
  w.EndObject();
}

void WriteDisk(JsonWriter& w, const DiskMetrics& d) {
  w.BeginObject();
  Str(w, "path", d.Path);
  UintOmit(w, "total_bytes", d.TotalBytes);
  UintOmit(w, "free_bytes", d.FreeBytes);
  StrOmit(w, "note", d.Note);
  w.EndObject();
}

void WriteNetwork(JsonWriter& w, const NetworkStats& n) {
  w.BeginObject();
  Str(w, "name", n.Name);
  StrOmit(w, "hardware_port", n.HardwarePort);
  StrOmit(w, "mac_address", n.MACAddress);
  IntMember(w, "mtu", n.MTU);
  List(w, "flags", n.Flags, WriteText);
  List(w, "ip_addresses", n.IPAddresses, WriteText);
  StrOmit(w, "status", n.Status);
  StrOmit(w, "media", n.Media);
  IntOmit(w, "speed_mbps", n.SpeedMbps);
  StrOmit(w, "speed_label", n.SpeedLabel);
  UintOmit(w, "bytes_sent", n.BytesSent);
  UintOmit(w, "bytes_recv", n.BytesRecv);
  StrOmit(w, "collect_error", n.CollectError);
  if (n.IsPrimaryGuess) BoolMember(w, "is_primary_guess", true);
  w.EndObject();
}

void WriteSystem(JsonWriter& w, const SystemMetrics& s) {
  w.BeginObject();

  w.Key("cpu");
  w.BeginObject();
  IntMember(w, "cores", s.CPU.Cores);
  IntOmit(w, "logical_cores", s.CPU.LogicalCores);
  StrOmit(w, "model_name", s.CPU.ModelName);
  FloatOmit(w, "load_1", s.CPU.Load1);
  w.EndObject();

  w.Key("memory");
  w.BeginObject();
  UintMember(w, "alloc_bytes", s.Memory.AllocBytes);
  UintMember(w, "total_alloc_bytes", s.Memory.TotalAllocBytes);
  UintMember(w, "sys_bytes", s.Memory.SysBytes);
  UintOmit(w, "physical_bytes", s.Memory.PhysicalBytes);
  UintOmit(w, "free_bytes", s.Memory.FreeBytes);
  UintOmit(w, "used_bytes", s.Memory.UsedBytes);
  w.EndObject();

  List(w, "disks", s.Disks, WriteDisk);
  List(w, "network", s.Network, WriteNetwork);

  w.Key("internet");
  w.BeginObject();
  StrOmit(w, "public_ip", s.Internet.PublicIP);
  StrOmit(w, "isp", s.Internet.ISP);
  StrOmit(w, "org", s.Internet.Org);
  StrOmit(w, "error", s.Internet.Error);
  w.EndObject();

  w.Key("machine");
  w.BeginObject();
  StrOmit(w, "serial_number", s.Machine.SerialNumber);
  FloatOmit(w, "temperature_c", s.Machine.TemperatureC);
  StrOmit(w, "temp_source", s.Machine.TempSource);
  StrOmit(w, "model_name", s.Machine.ModelName);
  w.EndObject();

  w.EndObject();
}

}  // namespace

void WritePayload(JsonWriter& w, const Payload& p) {
  w.BeginObject();
  Str(w, "agent_id", p.AgentID);
  Str(w, "agent_name", p.AgentName);
  Str(w, "hostname", p.Hostname);
  StrOmit(w, "user_name", p.UserName);
  Str(w, "os", p.OS);
  Str(w, "os_version", p.OSVersion);
  w.Key("timestamp");
  w.TimeValue(p.Timestamp);
  w.Key("identity");
  WriteIdentity(w, p.Identity);
  w.Key("system");
  WriteSystem(w, p.System);
  List(w, "results", p.Results, WriteResult);
  w.EndObject();
}

Error AppendPayload(std::string& out, const Payload& p) {
  JsonWriter w(out);
  WritePayload(w, p);
  return w.error();
}

Expected<std::string> EncodePayload(const Payload& p) {
  std::string out;
  out.reserve(4096);
  if (Error e = AppendPayload(out, p)) return Fail(std::move(e));
  return out;
}

}  // namespace tna::model
