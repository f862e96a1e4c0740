#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"

namespace tna::config {
namespace {

// One entry of every kind, all valid.
Config Valid() {
  Config c;
  c.Agent = {"auto", "Agent", 60, ""};
  c.Server = {"https://collector.example.com", "0123abcd"};
  c.Target.Ping = {{"Loopback", "127.0.0.1"}, {"Other", "127.0.0.2"}};
  c.Target.DNS = {{"Local", "localhost"}};
  c.Target.HTTP = {{"Home", "http://127.0.0.1:1/"}};
  c.Target.TCP = {{"A", "127.0.0.1", 1}, {"B", "127.0.0.1", 65535}, {"C", "127.0.0.1", 80}};
  c.Target.Speed = {{"Down", "https://127.0.0.1/f", "", 0}};
  return c;
}

struct Case {
  const char* what;
  std::function<void(Config&)> change;
  bool require_server;
  std::string error;  // "" when the configuration passes
};

void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  Config cfg = Valid();
  c.change(cfg);
  const Config before = cfg;
  base::Error err = cfg.ValidateWithOptions(LoadOptions{c.require_server});
  EXPECT_EQ(err.text(), c.error);
  EXPECT_EQ(static_cast<bool>(err), !c.error.empty());
  EXPECT_EQ(cfg.Server.URL, before.Server.URL);  // validation reads only
}

TEST(Validate, AgentSection) {
  const Case cases[] = {
      {"all valid", [](Config&) {}, true, ""},
      {"empty id", [](Config& c) { c.Agent.ID = ""; }, true, "agent.id is required"},
      {"id of one space", [](Config& c) { c.Agent.ID = " "; }, true, ""},
      {"empty name", [](Config& c) { c.Agent.Name = ""; }, true, "agent.name is required"},
      {"name of one space", [](Config& c) { c.Agent.Name = " "; }, true, ""},
      {"zero interval", [](Config& c) { c.Agent.IntervalSeconds = 0; }, true,
       "agent.interval_seconds must be greater than zero"},
      {"negative interval", [](Config& c) { c.Agent.IntervalSeconds = -5; }, false,
       "agent.interval_seconds must be greater than zero"},
      {"id before name", [](Config& c) { c.Agent.ID = c.Agent.Name = ""; }, true,
       "agent.id is required"},
      {"interval before server",
       [](Config& c) {
         c.Agent.IntervalSeconds = 0;
         c.Server = {};
       },
       true, "agent.interval_seconds must be greater than zero"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Validate, ServerSection) {
  const auto url = [](std::string u) { return [u](Config& c) { c.Server.URL = u; }; };
  const Case cases[] = {
      {"url required", [](Config& c) { c.Server = {}; }, true, "server.url is required"},
      {"url required before token", [](Config& c) { c.Server.URL = ""; }, true,
       "server.url is required"},
      {"no server, not required", [](Config& c) { c.Server = {}; }, false, ""},
      {"token alone, not required", [](Config& c) { c.Server.URL = ""; }, false, ""},
      {"token missing", [](Config& c) { c.Server.Token = ""; }, true, "server.token is required"},
      {"token missing, not required", [](Config& c) { c.Server.Token = ""; }, false, ""},
      {"scheme in capitals", url("HTTPS://Collector.Example.com:8443/base"), true, ""},
      {"bare path", url("a/b"), true, "server.url must be a valid URL"},
      {"scheme alone", url("https:"), true, "server.url must be a valid URL"},
      {"scheme and slashes", url("https://"), true, "server.url must be a valid URL"},
      {"opaque", url("https:collector.example.com"), true, "server.url must be a valid URL"},
      {"host:port without scheme", url("collector.example.com:443"), true,
       "server.url must be a valid URL"},
      {"bad port", url("https://collector.example.com:abc"), true,
       "server.url must be a valid URL"},
      {"control character", url("https://collector.example.com/\n"), true,
       "server.url must be a valid URL"},
      {"plain http on a public host", url("http://collector.example.com"), true,
       "server.url must use HTTPS, except localhost HTTP for tests"},
      {"plain http on a public host, not required", url("http://collector.example.com"), false,
       "server.url must use HTTPS, except localhost HTTP for tests"},
      {"other scheme", url("ftp://collector.example.com"), true,
       "server.url must use HTTPS, except localhost HTTP for tests"},
      {"upper-case localhost", url("http://LOCALHOST:8080"), true,
       "server.url must use HTTPS, except localhost HTTP for tests"},
      {"scheme checked before token",
       [](Config& c) {
         c.Server = {"http://collector.example.com", ""};
       },
       true, "server.url must use HTTPS, except localhost HTTP for tests"},
      {"http on localhost", url("http://localhost:8080/"), true, ""},
      {"http on 127.0.0.1", url("http://127.0.0.1"), true, ""},
      {"http on [::1]", url("http://[::1]:9000"), true, ""},
      {"url without token, not required",
       [](Config& c) {
         c.Server = {"https://collector.example.com", ""};
       },
       false, ""},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Validate, Proxy) {
  const auto proxy = [](std::string p) { return [p](Config& c) { c.Proxy = p; }; };
  const std::string form = "proxy must be direct or a URL such as http://proxy.example:3128";
  const std::string host_port =
      "proxy must name a host and a port, such as http://proxy.example:3128";
  const Case cases[] = {
      {"absent: the system's settings", proxy(""), true, ""},
      {"direct", proxy("direct"), true, ""},
      {"host and port", proxy("http://proxy.example:3128"), true, ""},
      {"trailing slash", proxy("http://proxy.example:3128/"), true, ""},
      {"address and port", proxy("http://10.1.2.3:8080"), true, ""},
      {"IPv6 address", proxy("http://[fd00::1]:3128"), true, ""},
      {"user and password", proxy("http://alice:s3cret@proxy.example:3128"), true, ""},
      {"user without password", proxy("http://alice@proxy.example:3128"), true, ""},
      {"Direct in capitals", proxy("Direct"), true, form},
      {"host:port without scheme", proxy("proxy.example:3128"), true, form},
      {"bare host", proxy("proxy.example"), true, form},
      {"other scheme", proxy("socks5://proxy.example:1080"), true, form},
      {"https proxy", proxy("https://proxy.example:3128"), true, form},
      {"no port", proxy("http://proxy.example"), true, host_port},
      {"empty port", proxy("http://proxy.example:"), true, host_port},
      {"no host", proxy("http://:3128"), true, host_port},
      {"port zero", proxy("http://proxy.example:0"), true,
       "proxy port must be between 1 and 65535"},
      {"port too large", proxy("http://proxy.example:65536"), true,
       "proxy port must be between 1 and 65535"},
      {"path", proxy("http://proxy.example:3128/pac"), true,
       "proxy must not have a path, query or fragment"},
      {"query", proxy("http://proxy.example:3128?x=1"), true,
       "proxy must not have a path, query or fragment"},
      {"fragment", proxy("http://proxy.example:3128#x"), true,
       "proxy must not have a path, query or fragment"},
      {"bad port with a password: the password is not shown",
       proxy("http://alice:s3cret@proxy.example:port"), true, form},
      {"proxy checked after the server",
       [](Config& c) {
         c.Proxy = "x";
         c.Server.Token = "";
       },
       true, "server.token is required"},
      {"proxy checked before the targets",
       [](Config& c) {
         c.Proxy = "x";
         c.Target.Ping[0].Host = "";
       },
       true, form},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Validate, Targets) {
  const Case cases[] = {
      {"ping without host", [](Config& c) { c.Target.Ping[1].Host = ""; }, false,
       "targets.ping[1].name and host are required"},
      {"ping without name", [](Config& c) { c.Target.Ping[0].Name = ""; }, false,
       "targets.ping[0].name and host are required"},
      {"dns without name", [](Config& c) { c.Target.DNS[0].Name = ""; }, false,
       "targets.dns[0].name and host are required"},
      {"http without url", [](Config& c) { c.Target.HTTP[0].URL = ""; }, false,
       "targets.http[0].name and url are required"},
      {"http url not checked for form", [](Config& c) { c.Target.HTTP[0].URL = "::not a url"; },
       false, ""},
      {"tcp without host", [](Config& c) { c.Target.TCP[0].Host = ""; }, false,
       "targets.tcp[0].name and host are required"},
      {"tcp port 0", [](Config& c) { c.Target.TCP[2].Port = 0; }, false,
       "targets.tcp[2].port must be between 1 and 65535"},
      {"tcp port 65536", [](Config& c) { c.Target.TCP[2].Port = 65536; }, false,
       "targets.tcp[2].port must be between 1 and 65535"},
      {"tcp port negative", [](Config& c) { c.Target.TCP[1].Port = -1; }, false,
       "targets.tcp[1].port must be between 1 and 65535"},
      {"tcp names before ports",
       [](Config& c) {
         c.Target.TCP[0] = {"", "", 0};
       },
       false, "targets.tcp[0].name and host are required"},
      {"speed kind in capitals", [](Config& c) { c.Target.Speed[0].Kind = "Internet"; }, false,
       "targets.speed[0].kind must be internet or internal"},
      {"speed kind internal", [](Config& c) { c.Target.Speed[0].Kind = "internal"; }, false, ""},
      {"speed kind internet", [](Config& c) { c.Target.Speed[0].Kind = "internet"; }, false, ""},
      {"speed url before kind",
       [](Config& c) {
         c.Target.Speed[0].URL = "";
         c.Target.Speed[0].Kind = "bad";
       },
       false, "targets.speed[0].name and url are required"},
      {"speed kind before size",
       [](Config& c) {
         c.Target.Speed[0].Kind = "bad";
         c.Target.Speed[0].MaxBytes = -1;
       },
       false, "targets.speed[0].kind must be internet or internal"},
      {"speed negative size", [](Config& c) { c.Target.Speed[0].MaxBytes = -1; }, false,
       "targets.speed[0].max_bytes must not be negative"},
      {"empty lists", [](Config& c) { c.Target = {}; }, false, ""},
      {"ping reported before speed",
       [](Config& c) {
         c.Target.Speed[0].Kind = "bad";
         c.Target.Ping[1].Name = "";
       },
       false, "targets.ping[1].name and host are required"},
      {"dns reported before tcp",
       [](Config& c) {
         c.Target.TCP[0].Port = 0;
         c.Target.DNS[0].Host = "";
       },
       false, "targets.dns[0].name and host are required"},
      {"whole http list before tcp",
       [](Config& c) {
         c.Target.TCP[0].Port = 0;
         c.Target.HTTP.push_back({"", ""});
       },
       false, "targets.http[1].name and url are required"},
      {"server reported before targets",
       [](Config& c) {
         c.Target.Ping[0].Host = "";
         c.Server.URL = "http://x.example";
       },
       false, "server.url must use HTTPS, except localhost HTTP for tests"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Validate, RemoteWriteSection) {
  const auto rw = [](RemoteWriteConfig r) { return [r](Config& c) { c.Export.RemoteWrite = r; }; };
  const auto url = [&](std::string u) { return rw({.URL = u}); };
  const Case cases[] = {
      {"absent", [](Config& c) { c.Export = {}; }, true, ""},
      {"url alone", url("https://metrics.example/api/v1/write"), true, ""},
      {"without url", rw({.BearerToken = "t"}), true, "export.remote_write.url is required"},
      {"empty section", rw({}), false, "export.remote_write.url is required"},
      {"bare path", url("metrics/api/v1/write"), true,
       "export.remote_write.url must be a valid URL"},
      {"scheme alone", url("https://"), true, "export.remote_write.url must be a valid URL"},
      {"other scheme", url("ftp://metrics.example/write"), true,
       "export.remote_write.url must use HTTPS, except localhost HTTP"},
      {"plain http on a public host", url("http://metrics.example/api/v1/write"), false,
       "export.remote_write.url must use HTTPS, except localhost HTTP"},
      {"http on loopback", url("http://127.0.0.1:9090/api/v1/write"), true, ""},
      {"http on [::1]", url("http://[::1]:9090/api/v1/write"), true, ""},
      {"bearer token", rw({.URL = "https://m.example/w", .BearerToken = "t"}), true, ""},
      {"basic auth", rw({.URL = "https://m.example/w", .BasicAuth = BasicAuthConfig{"u", "p"}}),
       true, ""},
      {"basic auth without password",
       rw({.URL = "https://m.example/w", .BasicAuth = BasicAuthConfig{"u", ""}}), true, ""},
      {"token and password",
       rw({.URL = "https://m.example/w",
           .BearerToken = "t",
           .BasicAuth = BasicAuthConfig{"u", "p"}}),
       true, "export.remote_write takes bearer_token or basic_auth, not both"},
      {"basic auth without user name",
       rw({.URL = "https://m.example/w", .BasicAuth = BasicAuthConfig{"", "p"}}), true,
       "export.remote_write.basic_auth.username is required"},
      {"url checked before credentials",
       rw({.URL = "http://m.example/w", .BearerToken = "t", .BasicAuth = BasicAuthConfig{}}), true,
       "export.remote_write.url must use HTTPS, except localhost HTTP"},
      {"targets reported before export",
       [&](Config& c) {
         c.Target.Ping[0].Host = "";
         c.Export.RemoteWrite = RemoteWriteConfig{};
       },
       false, "targets.ping[0].name and host are required"},
  };
  for (const auto& c : cases) Check(c);
}

TEST(Config, IntervalSaturatesInsteadOfWrapping) {
  using std::chrono::nanoseconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMaxSeconds = kMax / 1'000'000'000;  // 9223372036
  const struct {
    int64_t seconds;
    nanoseconds want;
  } cases[] = {
      {60, std::chrono::seconds(60)},
      {1, std::chrono::seconds(1)},
      {kMaxSeconds, nanoseconds(kMaxSeconds * 1'000'000'000)},
      {kMaxSeconds + 1, nanoseconds::max()},
      // 18446744074 s times 10^9 wraps to a small positive count in 64 bits.
      {18446744074, nanoseconds::max()},
      {kMax, nanoseconds::max()},
      {-1, std::chrono::seconds(-1)},
      {std::numeric_limits<int64_t>::min(), nanoseconds::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    Config cfg;
    cfg.Agent.IntervalSeconds = c.seconds;
    EXPECT_EQ(cfg.Interval(), c.want);
  }
}

TEST(Config, CachePath) {
  Config cfg;
  EXPECT_EQ(cfg.CachePath(), "data/agent-cache.jsonl");
  cfg.Agent.CachePath = " ";
  EXPECT_EQ(cfg.CachePath(), " ");
  cfg.Agent.CachePath = "/var/tmp/c.jsonl";
  EXPECT_EQ(cfg.CachePath(), "/var/tmp/c.jsonl");
}

TEST(Config, IsLocalHTTP) {
  const struct {
    const char* url;
    bool local;
  } cases[] = {
      {"http://localhost", true},
      {"http://localhost:8080/api", true},
      {"HTTP://localhost", true},
      {"http://127.0.0.1:1", true},
      {"http://[::1]", true},
      {"http://[::1]:9090/", true},
      {"http://user:pw@localhost/", true},
      {"https://localhost", false},
      {"http://LOCALHOST", false},
      {"http://Localhost:80", false},
      {"http://localhost.", false},
      {"http://localhost.example", false},
      {"http://127.0.0.2", false},
      {"http://[::2]", false},
      {"http://[0:0:0:0:0:0:0:1]", false},
      {"ws://localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto u = base::ParseURL(c.url);
    ASSERT_TRUE(u.has_value()) << u.error().text();
    EXPECT_EQ(isLocalHTTP(*u), c.local);
  }
}

// What an installer accepts as /url= and /token=: the file's server rules with a server
// required, and the token's own form.
TEST(ValidateCollector, ServerRulesAndTokenForm) {
  const std::string token = "0123456789abcdef0123456789abcdef0123456789abcdef";
  struct {
    const char* what;
    ServerConfig server;
    std::string error;
  } cases[] = {
      {"https", {"https://collector.example", token}, ""},
      {"loopback http", {"http://127.0.0.1:8080", token}, ""},
      {"no url", {"", token}, "server.url is required"},
      {"not a URL", {"collector.example", token}, "server.url must be a valid URL"},
      {"plain http",
       {"http://collector.example", token},
       "server.url must use HTTPS, except localhost HTTP for tests"},
      {"no token", {"https://collector.example", ""}, "server.token is required"},
      {"short token",
       {"https://collector.example", token.substr(1)},
       "server.token must be 48 lower-case hexadecimal digits"},
      {"long token",
       {"https://collector.example", token + "0"},
       "server.token must be 48 lower-case hexadecimal digits"},
      {"upper-case token",
       {"https://collector.example", "0123456789ABCDEF" + token.substr(16)},
       "server.token must be 48 lower-case hexadecimal digits"},
      {"token with a line break",
       {"https://collector.example", token.substr(1) + "\n"},
       "server.token must be 48 lower-case hexadecimal digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ValidateCollector(c.server).text(), c.error);
  }
}

}  // namespace
}  // namespace tna::config

namespace tna::config {
namespace {

TEST(Validate, HistorySection) {
  const auto set = [](auto field, int64_t v) {
    return [field, v](Config& c) { c.History.*field = v; };
  };
  const Case cases[] = {
      {"defaults", [](Config&) {}, true, ""},
      {"smallest cap", set(&HistoryConfig::MaxSizeMiB, 2), true, ""},
      {"cap too small", set(&HistoryConfig::MaxSizeMiB, 1), true,
       "history.max_size_mib must be between 2 and 65536"},
      {"cap too large", set(&HistoryConfig::MaxSizeMiB, 65537), true,
       "history.max_size_mib must be between 2 and 65536"},
      {"no raw hours", set(&HistoryConfig::RawHours, 0), true,
       "history.raw_hours must be between 1 and 8784"},
      {"negative 5-minute days", set(&HistoryConfig::Rollup5mDays, -1), true,
       "history.rollup_5m_days must be between 1 and 3660"},
      {"hourly days too many", set(&HistoryConfig::Rollup1hDays, 36601), true,
       "history.rollup_1h_days must be between 1 and 36600"},
      {"raw kept longer than the 5-minute rollups", set(&HistoryConfig::RawHours, 30 * 24 + 1),
       true, "history.rollup_5m_days must keep at least the raw_hours of raw collections"},
      {"5-minute rollups kept longer than the hourly ones", set(&HistoryConfig::Rollup5mDays, 366),
       true, "history.rollup_1h_days must be at least rollup_5m_days"},
      {"off: the numbers are not looked at",
       [](Config& c) {
         c.History.Enabled = false;
         c.History.MaxSizeMiB = 0;
       },
       true, ""},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace
}  // namespace tna::config
