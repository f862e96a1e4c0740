#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace tna::config {

struct AgentConfig {
  std::string ID;
  std::string Name;
  int64_t IntervalSeconds = 0;
  std::string CachePath;
};

struct ServerConfig {
  std::string URL;
  std::string Token;
};

struct PingTarget {
  std::string Name;
  std::string Host;
};

struct DNSTarget {
  std::string Name;
  std::string Host;
};

struct HTTPTarget {
  std::string Name;
  std::string URL;
};

struct TCPTarget {
  std::string Name;
  std::string Host;
  int64_t Port = 0;
};

struct SpeedTarget {
  std::string Name;
  std::string URL;
  std::string Kind;
  int64_t MaxBytes = 0;
};

struct Targets {
  std::vector<PingTarget> Ping;
  std::vector<DNSTarget> DNS;
  std::vector<HTTPTarget> HTTP;
  std::vector<TCPTarget> TCP;
  std::vector<SpeedTarget> Speed;
};

struct BasicAuthConfig {
  std::string Username;
  std::string Password;
};

// Prometheus remote write: where to push every collection, and how to sign in (a bearer
// token or a user name and password, at most one of the two).
struct RemoteWriteConfig {
  std::string URL;
  std::string BearerToken;
  std::optional<BasicAuthConfig> BasicAuth;
};

struct ExportConfig {
  std::optional<RemoteWriteConfig> RemoteWrite;  // absent: no remote write
};

// The gateway test, path trace and verdict of every collection; on unless turned off.
struct DiagnosisConfig {
  bool Enabled = true;
};

// The local history (a database beside the cache): how long each resolution is kept and
// how large the file may grow.
struct HistoryConfig {
  bool Enabled = true;
  std::string Path;  // empty: history.db beside the cache file
  int64_t MaxSizeMiB = 32;
  int64_t RawHours = 48;
  int64_t Rollup5mDays = 30;
  int64_t Rollup1hDays = 365;
};

struct LoadOptions {
  bool RequireServer = false;
};

inline constexpr const char* kDefaultCachePath = "data/agent-cache.jsonl";

struct Config {
  AgentConfig Agent;
  ServerConfig Server;
  Targets Target;
  ExportConfig Export;
  DiagnosisConfig Diagnosis;
  HistoryConfig History;
  // How HTTP goes out: empty for the system's proxy settings, "direct", or a proxy URL
  // http://[user:password@]host:port (the password is a secret: never logged or shown).
  std::string Proxy;

  // IntervalSeconds seconds; saturates at the largest duration instead of overflowing.
  std::chrono::nanoseconds Interval() const;
  // Agent.CachePath, or kDefaultCachePath when that is empty.
  std::string CachePath() const;
  // History.Path, or "history.db" in the cache file's folder when that is empty.
  std::string HistoryPath() const;
  // The validation rules, in order; the first failure is returned.
  base::Error ValidateWithOptions(const LoadOptions& options) const;
};

// Reads, parses and validates the YAML file at `path`.
base::Expected<Config> LoadWithOptions(const std::string& path, const LoadOptions& options);

// True for scheme "http" on exactly "localhost", "127.0.0.1" or "::1" (any port): the one
// case where the collector may be reached without TLS.
bool isLocalHTTP(const base::URL& u);

// The collector settings an installer is given (its /url= and /token=): the file's rules for a
// required server section, and a token in the form the collector issues, 48 lower-case
// hexadecimal digits ("server.token must be 48 lower-case hexadecimal digits").
base::Error ValidateCollector(const ServerConfig& server);

// Parses and validates YAML text (LoadWithOptions without the file read).
base::Expected<Config> ParseWithOptions(const std::string& yaml, const LoadOptions& options);

}  // namespace tna::config
