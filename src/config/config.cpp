#include "config/config.h"

#include <yaml-cpp/yaml.h>

#include <limits>

#include "platform/fs/fs.h"

namespace tna::config {
namespace {

using YAML::Node;

// A value of the wrong shape fails the whole load with the reader's own conversion error.
[[noreturn]] void Mismatch(const Node& n) { throw YAML::BadConversion(n.Mark()); }

// Null (absent value, "~", "null") leaves a field empty; any scalar is read as its text, so
// `name: 123` gives "123".
void Read(const Node& n, std::string& out) {
  if (n.IsNull()) {
    out.clear();
    return;
  }
  if (!n.IsScalar()) Mismatch(n);
  out = n.Scalar();
}

// A switch written without a value keeps its default ("enabled:" alone turns nothing off);
// anything but a YAML boolean fails with the key's name.
void Read(const Node& n, bool& out, const char* key) {
  if (n.IsNull()) return;
  // A quoted scalar ("!" tag) is text even when it spells a boolean.
  if (!n.IsScalar() || n.Tag() == "!" || !YAML::convert<bool>::decode(n, out))
    throw YAML::Exception(n.Mark(), std::string(key) + " must be true or false");
}

void Read(const Node& n, int64_t& out) {
  if (n.IsNull()) {
    out = 0;
    return;
  }
  // A quoted scalar ("!" tag) is text even when it spells a number.
  if (!n.IsScalar() || (n.Tag() != "?" && n.Tag() != "tag:yaml.org,2002:int")) Mismatch(n);
  out = n.as<int64_t>();
}

// Calls field(key, value) for every entry of a mapping in file order; keys nobody asks for
// are skipped. Null counts as an empty mapping.
template <class F>
void ReadMap(const Node& n, F&& field) {
  if (n.IsNull()) return;
  if (!n.IsMap()) Mismatch(n);
  for (const auto& kv : n) {
    if (kv.first.IsScalar()) field(kv.first.Scalar(), kv.second);
  }
}

template <class T>
void ReadNameHost(const Node& n, T& t) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "name")
      Read(v, t.Name);
    else if (k == "host")
      Read(v, t.Host);
  });
}

void Read(const Node& n, PingTarget& t) { ReadNameHost(n, t); }
void Read(const Node& n, DNSTarget& t) { ReadNameHost(n, t); }

void Read(const Node& n, HTTPTarget& t) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "name")
      Read(v, t.Name);
    else if (k == "url")
      Read(v, t.URL);
  });
}

void Read(const Node& n, TCPTarget& t) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "name")
      Read(v, t.Name);
    else if (k == "host")
      Read(v, t.Host);
    else if (k == "port")
      Read(v, t.Port);
  });
}

void Read(const Node& n, SpeedTarget& t) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "name")
      Read(v, t.Name);
    else if (k == "url")
      Read(v, t.URL);
    else if (k == "kind")
      Read(v, t.Kind);
    else if (k == "max_bytes")
      Read(v, t.MaxBytes);
  });
}

template <class T>
void Read(const Node& n, std::vector<T>& out) {
  out.clear();
  if (n.IsNull()) return;
  if (!n.IsSequence()) Mismatch(n);
  for (const auto& item : n) {
    T t{};
    Read(item, t);
    out.push_back(std::move(t));
  }
}

void Read(const Node& n, BasicAuthConfig& a) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "username")
      Read(v, a.Username);
    else if (k == "password")
      Read(v, a.Password);
  });
}

void Read(const Node& n, RemoteWriteConfig& rw);

// A section written without a value ("remote_write:") is absent, like any other null.
template <class T>
void Read(const Node& n, std::optional<T>& out) {
  out.reset();
  if (n.IsNull()) return;
  Read(n, out.emplace());
}

void Read(const Node& n, RemoteWriteConfig& rw) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "url")
      Read(v, rw.URL);
    else if (k == "bearer_token")
      Read(v, rw.BearerToken);
    else if (k == "basic_auth")
      Read(v, rw.BasicAuth);
  });
}

void Read(const Node& n, Config& c) {
  ReadMap(n, [&](const std::string& k, const Node& v) {
    if (k == "agent") {
      c.Agent = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "id")
          Read(v2, c.Agent.ID);
        else if (k2 == "name")
          Read(v2, c.Agent.Name);
        else if (k2 == "interval_seconds")
          Read(v2, c.Agent.IntervalSeconds);
        else if (k2 == "cache_path")
          Read(v2, c.Agent.CachePath);
      });
    } else if (k == "server") {
      c.Server = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "url")
          Read(v2, c.Server.URL);
        else if (k2 == "token")
          Read(v2, c.Server.Token);
      });
    } else if (k == "export") {
      c.Export = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "remote_write") Read(v2, c.Export.RemoteWrite);
      });
    } else if (k == "internet_info") {
      c.InternetInfo = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "url")
          Read(v2, c.InternetInfo.URL);
        else if (k2 == "enabled")
          Read(v2, c.InternetInfo.Enabled, "internet_info.enabled");
      });
    } else if (k == "diagnosis") {
      c.Diagnosis = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "enabled") Read(v2, c.Diagnosis.Enabled, "diagnosis.enabled");
      });
    } else if (k == "history") {
      c.History = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        auto& h = c.History;
        if (k2 == "enabled")
          Read(v2, h.Enabled, "history.enabled");
        else if (k2 == "path")
          Read(v2, h.Path);
        else if (k2 == "max_size_mib")
          Read(v2, h.MaxSizeMiB);
        else if (k2 == "raw_hours")
          Read(v2, h.RawHours);
        else if (k2 == "rollup_5m_days")
          Read(v2, h.Rollup5mDays);
        else if (k2 == "rollup_1h_days")
          Read(v2, h.Rollup1hDays);
      });
    } else if (k == "proxy") {
      Read(v, c.Proxy);
    } else if (k == "targets") {
      c.Target = {};
      ReadMap(v, [&](const std::string& k2, const Node& v2) {
        if (k2 == "ping")
          Read(v2, c.Target.Ping);
        else if (k2 == "dns")
          Read(v2, c.Target.DNS);
        else if (k2 == "http")
          Read(v2, c.Target.HTTP);
        else if (k2 == "tcp")
          Read(v2, c.Target.TCP);
        else if (k2 == "speed")
          Read(v2, c.Target.Speed);
      });
    }
  });
}

// The first entry of `list` that `check` faults, as "targets.<kind>[<index>].<rule>".
template <class T, class Check>
base::Error CheckEach(const std::vector<T>& list, const char* kind, Check check) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (const char* rule = check(list[i])) {
      return base::Error(std::string("targets.") + kind + "[" + std::to_string(i) + "]." + rule);
    }
  }
  return {};
}

// Plain HTTP only to this machine, as for the collector: the request carries the credentials.
base::Error ValidateRemoteWrite(const RemoteWriteConfig& rw) {
  if (rw.URL.empty()) return base::Error("export.remote_write.url is required");
  auto u = base::ParseURL(rw.URL);
  if (!u || u->host.empty()) return base::Error("export.remote_write.url must be a valid URL");
  if (u->scheme != "https" && !isLocalHTTP(*u))
    return base::Error("export.remote_write.url must use HTTPS, except localhost HTTP");
  if (!rw.BearerToken.empty() && rw.BasicAuth)
    return base::Error("export.remote_write takes bearer_token or basic_auth, not both");
  if (rw.BasicAuth && rw.BasicAuth->Username.empty())
    return base::Error("export.remote_write.basic_auth.username is required");
  return {};
}

// Port digits (as base::URL keeps them) naming a port from 1 to 65535.
bool PortInRange(const std::string& port) {
  return !port.empty() && port.size() <= 5 && std::stol(port) >= 1 && std::stol(port) <= 65535;
}

// Each resolution keeps at least what the finer one before it keeps, so every range the page
// asks for has data at some resolution.
const char* HistoryRule(const HistoryConfig& h) {
  if (!h.Enabled) return nullptr;
  if (h.MaxSizeMiB < 2 || h.MaxSizeMiB > 65536)
    return "history.max_size_mib must be between 2 and 65536";
  if (h.RawHours < 1 || h.RawHours > 24 * 366)
    return "history.raw_hours must be between 1 and 8784";
  if (h.Rollup5mDays < 1 || h.Rollup5mDays > 3660)
    return "history.rollup_5m_days must be between 1 and 3660";
  if (h.Rollup1hDays < 1 || h.Rollup1hDays > 36600)
    return "history.rollup_1h_days must be between 1 and 36600";
  if (h.Rollup5mDays * 24 < h.RawHours)
    return "history.rollup_5m_days must keep at least the raw_hours of raw collections";
  if (h.Rollup1hDays < h.Rollup5mDays)
    return "history.rollup_1h_days must be at least rollup_5m_days";
  return nullptr;
}

// What is wrong with a `proxy` value, or nullptr. The value itself is never quoted: it may
// hold a password.
const char* ProxyRule(const std::string& value) {
  if (value.empty() || value == "direct") return nullptr;
  auto u = base::ParseURL(value);
  if (!u || u->scheme != "http" || !u->opaque.empty())
    return "proxy must be direct or a URL such as http://proxy.example:3128";
  if (u->Hostname().empty() || u->Port().empty())
    return "proxy must name a host and a port, such as http://proxy.example:3128";
  if (!PortInRange(u->Port())) return "proxy port must be between 1 and 65535";
  if (!(u->path.empty() || u->path == "/") || !u->raw_query.empty() || u->force_query ||
      !u->fragment.empty() || value.find('#') != std::string::npos)
    return "proxy must not have a path, query or fragment";
  return nullptr;
}

// What is wrong with an `internet_info.url` value, or nullptr. The agent adds the request's
// own path and query ("/json/?fields=…") to it.
const char* InternetInfoURLRule(const std::string& value) {
  if (value.empty()) return nullptr;
  auto u = base::ParseURL(value);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->opaque.empty() ||
      u->Hostname().empty())
    return "internet_info.url must be an http or https URL such as http://ip-api.com";
  if (u->host.ends_with(":") || (!u->Port().empty() && !PortInRange(u->Port())))
    return "internet_info.url port must be between 1 and 65535";
  if (!u->raw_query.empty() || u->force_query || !u->fragment.empty() ||
      value.find('#') != std::string::npos)
    return "internet_info.url must not have a query or fragment";
  return nullptr;
}

base::Error ValidateServer(const ServerConfig& server, const LoadOptions& options) {
  if (options.RequireServer && server.URL.empty()) return base::Error("server.url is required");
  if (server.URL.empty()) return {};
  auto u = base::ParseURL(server.URL);
  if (!u || u->host.empty()) return base::Error("server.url must be a valid URL");
  if (u->scheme != "https" && !isLocalHTTP(*u)) {
    return base::Error("server.url must use HTTPS, except localhost HTTP for tests");
  }
  if (options.RequireServer && server.Token.empty()) return base::Error("server.token is required");
  return {};
}

}  // namespace

std::chrono::nanoseconds Config::Interval() const {
  using std::chrono::nanoseconds;
  constexpr int64_t kPerSecond = 1'000'000'000;
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kPerSecond;
  // Saturate rather than wrap: a wrapped product could be zero or negative and spin the loop.
  if (Agent.IntervalSeconds > kMaxSeconds) return nanoseconds::max();
  if (Agent.IntervalSeconds < -kMaxSeconds) return nanoseconds::min();
  return nanoseconds(Agent.IntervalSeconds * kPerSecond);
}

std::string Config::CachePath() const {
  return Agent.CachePath.empty() ? std::string(kDefaultCachePath) : Agent.CachePath;
}

std::string Config::HistoryPath() const {
  if (!History.Path.empty()) return History.Path;
  return platform::JoinPath(platform::DirName(CachePath()), "history.db");
}

bool isLocalHTTP(const base::URL& u) {
  if (u.scheme != "http") return false;
  const std::string host = u.Hostname();
  return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

base::Error Config::ValidateWithOptions(const LoadOptions& options) const {
  if (Agent.ID.empty()) return base::Error("agent.id is required");
  if (Agent.Name.empty()) return base::Error("agent.name is required");
  if (Agent.IntervalSeconds <= 0)
    return base::Error("agent.interval_seconds must be greater than zero");
  if (base::Error e = ValidateServer(Server, options)) return e;

  if (const char* rule = ProxyRule(Proxy)) return base::Error(rule);
  if (const char* rule = InternetInfoURLRule(InternetInfo.URL)) return base::Error(rule);

  const auto name_host = [](const auto& t) -> const char* {
    return t.Name.empty() || t.Host.empty() ? "name and host are required" : nullptr;
  };
  if (base::Error e = CheckEach(Target.Ping, "ping", name_host)) return e;
  if (base::Error e = CheckEach(Target.DNS, "dns", name_host)) return e;
  if (base::Error e = CheckEach(Target.HTTP, "http", [](const HTTPTarget& t) -> const char* {
        return t.Name.empty() || t.URL.empty() ? "name and url are required" : nullptr;
      })) {
    return e;
  }
  if (base::Error e = CheckEach(Target.TCP, "tcp", [&](const TCPTarget& t) -> const char* {
        if (const char* rule = name_host(t)) return rule;
        if (t.Port < 1 || t.Port > 65535) return "port must be between 1 and 65535";
        return nullptr;
      })) {
    return e;
  }
  if (base::Error e = CheckEach(Target.Speed, "speed", [](const SpeedTarget& t) -> const char* {
        if (t.Name.empty() || t.URL.empty()) return "name and url are required";
        if (!t.Kind.empty() && t.Kind != "internet" && t.Kind != "internal") {
          return "kind must be internet or internal";
        }
        if (t.MaxBytes < 0) return "max_bytes must not be negative";
        return nullptr;
      })) {
    return e;
  }
  if (const char* rule = HistoryRule(History)) return base::Error(rule);
  if (Export.RemoteWrite) return ValidateRemoteWrite(*Export.RemoteWrite);
  return {};
}

base::Error ValidateCollector(const ServerConfig& server) {
  if (base::Error e = ValidateServer(server, LoadOptions{.RequireServer = true})) return e;
  constexpr size_t kTokenDigits = 48;
  bool hex = server.Token.size() == kTokenDigits;
  for (char c : server.Token) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  if (!hex) return base::Error("server.token must be 48 lower-case hexadecimal digits");
  return {};
}

base::Expected<Config> ParseWithOptions(const std::string& yaml, const LoadOptions& options) {
  Config c;
  try {
    Read(YAML::Load(yaml), c);
  } catch (const YAML::Exception& e) {
    return base::Fail(e.what());
  }
  if (base::Error err = c.ValidateWithOptions(options)) return base::Fail(std::move(err));
  return c;
}

base::Expected<Config> LoadWithOptions(const std::string& path, const LoadOptions& options) {
  auto data = platform::ReadFile(path);
  if (!data) return base::Fail(data.error());
  return ParseWithOptions(*data, options);
}

}  // namespace tna::config
