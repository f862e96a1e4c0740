#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/files.h"

namespace tna::config {
namespace {

const char kAgent[] = "agent:\n  id: auto\n  name: A\n  interval_seconds: 30\n";

base::Expected<Config> Parse(const std::string& yaml, bool require_server = false) {
  return ParseWithOptions(yaml, LoadOptions{require_server});
}

TEST(Parse, EveryField) {
  auto c = Parse(R"(agent:
  id: my-agent
  name: Branch office
  interval_seconds: 45
  cache_path: /tmp/cache.jsonl
server:
  url: https://collector.example.com
  token: abc123
targets:
  ping:
    - name: P1
      host: 10.0.0.1
    - name: P2
      host: 10.0.0.2
  dns:
    - {name: D, host: example.com}
  http:
    - name: H
      url: https://example.com/
  tcp:
    - name: T
      host: example.com
      port: 443
  speed:
    - name: S
      url: https://example.com/f
      kind: internal
      max_bytes: 1000
proxy: http://alice:s3cret@proxy.example:3128
)",
                 true);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.ID, "my-agent");
  EXPECT_EQ(c->Agent.Name, "Branch office");
  EXPECT_EQ(c->Agent.IntervalSeconds, 45);
  EXPECT_EQ(c->CachePath(), "/tmp/cache.jsonl");
  EXPECT_EQ(c->Server.URL, "https://collector.example.com");
  EXPECT_EQ(c->Server.Token, "abc123");
  ASSERT_EQ(c->Target.Ping.size(), 2u);
  EXPECT_EQ(c->Target.Ping[1].Name, "P2");
  EXPECT_EQ(c->Target.Ping[1].Host, "10.0.0.2");
  ASSERT_EQ(c->Target.DNS.size(), 1u);
  EXPECT_EQ(c->Target.DNS[0].Host, "example.com");
  ASSERT_EQ(c->Target.HTTP.size(), 1u);
  EXPECT_EQ(c->Target.HTTP[0].URL, "https://example.com/");
  ASSERT_EQ(c->Target.TCP.size(), 1u);
  EXPECT_EQ(c->Target.TCP[0].Port, 443);
  ASSERT_EQ(c->Target.Speed.size(), 1u);
  EXPECT_EQ(c->Target.Speed[0].Kind, "internal");
  EXPECT_EQ(c->Target.Speed[0].MaxBytes, 1000);
  EXPECT_EQ(c->Proxy, "http://alice:s3cret@proxy.example:3128");
}

// Wrong shapes and syntax errors fail with the reader's text, pointing at the offending spot.
TEST(Parse, ReaderErrors) {
  const struct {
    std::string yaml;
    std::string error;
  } cases[] = {
      {"agent:\n  id: a\n  interval_seconds: 60s\n",
       "yaml-cpp: error at line 3, column 21: bad conversion"},
      {"agent:\n  id: a\n  interval_seconds: \"60\"\n",
       "yaml-cpp: error at line 3, column 21: bad conversion"},
      {"agent:\n  id: a\n  interval_seconds: 1.5\n",
       "yaml-cpp: error at line 3, column 21: bad conversion"},
      {"agent:\n  interval_seconds: 99999999999999999999\n",
       "yaml-cpp: error at line 2, column 21: bad conversion"},
      {"agent:\n  interval_seconds: [60]\n",
       "yaml-cpp: error at line 2, column 21: bad conversion"},
      {"targets:\n  tcp:\n    - name: t\n      port: http\n",
       "yaml-cpp: error at line 4, column 13: bad conversion"},
      {"targets:\n  speed:\n    - max_bytes: 1e7\n",
       "yaml-cpp: error at line 3, column 18: bad conversion"},
      {"agent: [a]\n", "yaml-cpp: error at line 1, column 8: bad conversion"},
      {"agent: auto\n", "yaml-cpp: error at line 1, column 8: bad conversion"},
      {"agent:\n  name: [a]\n", "yaml-cpp: error at line 2, column 9: bad conversion"},
      {"agent:\n  id: {a: b}\n", "yaml-cpp: error at line 2, column 7: bad conversion"},
      {"targets:\n  ping:\n    name: x\n", "yaml-cpp: error at line 3, column 5: bad conversion"},
      {"targets:\n  ping: \"\"\n", "yaml-cpp: error at line 2, column 9: bad conversion"},
      {"targets:\n  dns:\n    - example.com\n",
       "yaml-cpp: error at line 3, column 7: bad conversion"},
      {"just text\n", "yaml-cpp: error at line 1, column 1: bad conversion"},
      {"- a\n- b\n", "yaml-cpp: error at line 1, column 1: bad conversion"},
      {"agent: [\n", "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
      {"agent:\n  id: a\n   name: b\n", "yaml-cpp: error at line 3, column 8: illegal map value"},
      {"proxy: [http://p:1]\n", "yaml-cpp: error at line 1, column 8: bad conversion"},
      {"proxy:\n  url: http://p:1\n", "yaml-cpp: error at line 2, column 3: bad conversion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto r = Parse(c.yaml);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(Parse, ScalarsAsTextAndIntegerForms) {
  auto c = Parse(R"(agent:
  id: 123
  name: 1.50
  interval_seconds: 0x1E
  cache_path: true
server:
  token: "null"
targets:
  tcp:
    - name: ' '
      host: ~x
      port: +443
  speed:
    - name: s
      url: u
      max_bytes: !!int 7
)");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.ID, "123");
  EXPECT_EQ(c->Agent.Name, "1.50");
  EXPECT_EQ(c->Agent.IntervalSeconds, 30);
  EXPECT_EQ(c->Agent.CachePath, "true");
  EXPECT_EQ(c->Server.Token, "null");
  ASSERT_EQ(c->Target.TCP.size(), 1u);
  EXPECT_EQ(c->Target.TCP[0].Name, " ");
  EXPECT_EQ(c->Target.TCP[0].Host, "~x");
  EXPECT_EQ(c->Target.TCP[0].Port, 443);
  EXPECT_EQ(c->Target.Speed[0].MaxBytes, 7);
}

TEST(Parse, UnknownKeysAnywhereAreIgnored) {
  auto c = Parse(R"(version: 3
extra: {deep: [1, 2, {x: y}]}
agent:
  id: a
  name: n
  interval_seconds: 5
  colour: blue
  ID: ignored-because-keys-are-lower-case
server:
  url: https://collector.example.com
  token: t
  proxy: [a, b]
targets:
  icmp: [1, 2]
  ping:
    - name: p
      host: h
      count: 4
      options: {ttl: 3}
  speed:
    - name: s
      url: u
      threads: 8
1: numeric key
? [complex, key]
: value
)",
                 true);
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.ID, "a");
  ASSERT_EQ(c->Target.Ping.size(), 1u);
  EXPECT_EQ(c->Target.Ping[0].Host, "h");
  EXPECT_EQ(c->Target.Speed.size(), 1u);
}

TEST(Parse, NullsLeaveFieldsEmpty) {
  auto c = Parse(std::string(kAgent) + R"(  cache_path: ~
server:
targets:
  ping: null
  dns: []
  http:
  tcp: ~
  speed: ~
)");
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.CachePath, "");
  EXPECT_EQ(c->CachePath(), "data/agent-cache.jsonl");
  EXPECT_EQ(c->Server.URL, "");
  EXPECT_TRUE(c->Target.Ping.empty());
  EXPECT_TRUE(c->Target.HTTP.empty());

  const struct {
    std::string yaml;
    std::string error;
  } failing[] = {
      {"", "agent.id is required"},
      {"# only a comment\n", "agent.id is required"},
      {"---\n", "agent.id is required"},
      {"agent: ~\n", "agent.id is required"},
      {"agent:\n  id:\n  name: n\n", "agent.id is required"},
      {"agent:\n  id: a\n  name: n\n  interval_seconds: ~\n",
       "agent.interval_seconds must be greater than zero"},
      {std::string(kAgent) + "targets:\n  ping:\n    - ~\n",
       "targets.ping[0].name and host are required"},
      {std::string(kAgent) + "targets:\n  tcp:\n    - name: t\n      host: h\n      port:\n",
       "targets.tcp[0].port must be between 1 and 65535"},
  };
  for (const auto& f : failing) {
    SCOPED_TRACE(f.yaml);
    auto r = Parse(f.yaml);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), f.error);
  }
}

TEST(Parse, RemoteWriteSection) {
  const struct {
    const char* what;
    std::string yaml;
    std::optional<RemoteWriteConfig> want;
  } cases[] = {
      {"no export section", "", std::nullopt},
      {"export without remote write", "export: {}\n", std::nullopt},
      {"remote write without a value", "export:\n  remote_write:\n", std::nullopt},
      {"bearer token",
       "export:\n  remote_write:\n    url: https://m.example/api/v1/write\n"
       "    bearer_token: s3cret\n    other: ignored\n",
       RemoteWriteConfig{"https://m.example/api/v1/write", "s3cret", std::nullopt}},
      {"basic auth in flow style",
       "export:\n  remote_write:\n    url: https://m.example/w\n"
       "    basic_auth: {username: fleet, password: \"p:w\"}\n",
       RemoteWriteConfig{"https://m.example/w", "", BasicAuthConfig{"fleet", "p:w"}}},
      {"basic auth without a value",
       "export:\n  remote_write:\n    url: https://m.example/w\n    basic_auth:\n",
       RemoteWriteConfig{"https://m.example/w", "", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = Parse(std::string(kAgent) + c.yaml);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
    const auto& got = cfg->Export.RemoteWrite;
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->URL, c.want->URL);
    EXPECT_EQ(got->BearerToken, c.want->BearerToken);
    ASSERT_EQ(got->BasicAuth.has_value(), c.want->BasicAuth.has_value());
    if (got->BasicAuth) {
      EXPECT_EQ(got->BasicAuth->Username, c.want->BasicAuth->Username);
      EXPECT_EQ(got->BasicAuth->Password, c.want->BasicAuth->Password);
    }
  }

  // A wrong shape is the reader's error, and a bad section fails the whole load.
  auto list = Parse(std::string(kAgent) + "export:\n  remote_write: [a]\n");
  ASSERT_FALSE(list.has_value());
  EXPECT_NE(list.error().text().find("bad conversion"), std::string::npos) << list.error().text();
  auto both = Parse(std::string(kAgent) +
                    "export:\n  remote_write:\n    url: https://m.example/w\n"
                    "    bearer_token: s3cret\n    basic_auth: {username: u, password: pw}\n");
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().text(), "export.remote_write takes bearer_token or basic_auth, not both");
}

TEST(Parse, DiagnosisSection) {
  const struct {
    const char* yaml;
    std::optional<bool> enabled;  // nullopt: the load fails
  } cases[] = {
      {"", true},
      {"diagnosis:\n", true},
      {"diagnosis: {}\n", true},
      {"diagnosis:\n  enabled:\n", true},
      {"diagnosis:\n  enabled: false\n", false},
      {"diagnosis:\n  enabled: FALSE\n", false},
      {"diagnosis:\n  enabled: true\n", true},
      // YAML's other words for false, as every switch reads them; a quoted word is text.
      {"diagnosis:\n  enabled: no\n", false},
      {"diagnosis:\n  enabled: 0\n", std::nullopt},
      {"diagnosis:\n  enabled: \"false\"\n", std::nullopt},
      {"diagnosis:\n  enabled: [true]\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto cfg = Parse(std::string(kAgent) + c.yaml);
    ASSERT_EQ(cfg.has_value(), c.enabled.has_value()) << (cfg ? "" : cfg.error().text());
    if (cfg) {
      EXPECT_EQ(cfg->Diagnosis.Enabled, *c.enabled);
    }
  }
}

TEST(Parse, HistorySection) {
  const struct {
    const char* what;
    std::string yaml;
    HistoryConfig want;
    std::string path;  // HistoryPath()
  } cases[] = {
      {"no section: on, beside the default cache", "", HistoryConfig{}, "data/history.db"},
      {"section without a value", "history:\n", HistoryConfig{}, "data/history.db"},
      {"off", "history: {enabled: false}\n", HistoryConfig{.Enabled = false}, "data/history.db"},
      {"enabled without a value keeps it on", "history:\n  enabled:\n", HistoryConfig{},
       "data/history.db"},
      {"every setting",
       "history:\n  enabled: true\n  path: /var/lib/tna/h.db\n  max_size_mib: 64\n"
       "  raw_hours: 24\n  rollup_5m_days: 7\n  rollup_1h_days: 90\n",
       HistoryConfig{true, "/var/lib/tna/h.db", 64, 24, 7, 90}, "/var/lib/tna/h.db"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = Parse(std::string(kAgent) + c.yaml);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
    const HistoryConfig& h = cfg->History;
    EXPECT_EQ(h.Enabled, c.want.Enabled);
    EXPECT_EQ(h.Path, c.want.Path);
    EXPECT_EQ(h.MaxSizeMiB, c.want.MaxSizeMiB);
    EXPECT_EQ(h.RawHours, c.want.RawHours);
    EXPECT_EQ(h.Rollup5mDays, c.want.Rollup5mDays);
    EXPECT_EQ(h.Rollup1hDays, c.want.Rollup1hDays);
    EXPECT_EQ(cfg->HistoryPath(), c.path);
  }
  auto beside = Parse(std::string(kAgent) + "history: {}\n");
  ASSERT_TRUE(beside);
  beside->Agent.CachePath = "/srv/tna/cache.jsonl";
  EXPECT_EQ(beside->HistoryPath(), "/srv/tna/history.db");
  auto word = Parse(std::string(kAgent) + "history: {enabled: maybe}\n");
  ASSERT_FALSE(word.has_value());
  EXPECT_NE(word.error().text().find("history.enabled must be true or false"), std::string::npos)
      << word.error().text();
}

TEST(Parse, InternetInfoSection) {
  const struct {
    const char* what;
    std::string yaml;
    std::string url;
    bool enabled;
  } cases[] = {
      {"no section: the built-in service", "", "", true},
      {"section without a value", "internet_info:\n", "", true},
      {"own service", "internet_info:\n  url: http://ipinfo.corp.example:8080\n",
       "http://ipinfo.corp.example:8080", true},
      {"off", "internet_info: {enabled: false}\n", "", false},
      {"off in other words", "internet_info:\n  enabled: off\n", "", false},
      {"on, written out", "internet_info:\n  url: https://ipinfo.example\n  enabled: true\n",
       "https://ipinfo.example", true},
      {"enabled without a value", "internet_info:\n  enabled:\n", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = Parse(std::string(kAgent) + c.yaml);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
    EXPECT_EQ(cfg->InternetInfo.URL, c.url);
    EXPECT_EQ(cfg->InternetInfo.Enabled, c.enabled);
  }

  // kAgent takes four lines: the value is on line 6, after "  enabled: ".
  for (const char* value : {"maybe", "\"false\"", "[true]", "1"}) {
    SCOPED_TRACE(value);
    auto bad = Parse(std::string(kAgent) + "internet_info:\n  enabled: " + value + "\n");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().text(),
              "yaml-cpp: error at line 6, column 12: internet_info.enabled must be true or false");
  }
  auto bad_url = Parse(std::string(kAgent) + "internet_info:\n  url: ip-api.com\n");
  ASSERT_FALSE(bad_url.has_value());
  EXPECT_EQ(bad_url.error().text(),
            "internet_info.url must be an http or https URL such as http://ip-api.com");
}

TEST(Parse, RequireServerDecidesWhetherAnEmptyServerPasses) {
  const std::string yaml = std::string(kAgent) + "server: {}\n";
  EXPECT_TRUE(Parse(yaml, false).has_value());
  auto required = Parse(yaml, true);
  ASSERT_FALSE(required.has_value());
  EXPECT_EQ(required.error().text(), "server.url is required");
}

class LoadTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  tna::testing::ScratchDir scratch_{"tna-config"};
  const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(LoadTest, ReadsParsesAndValidates) {
  const std::string path =
      Write("ok.yaml", std::string(kAgent) + "server:\n  url: http://127.0.0.1:8080\n  token: t\n");
  auto c = LoadWithOptions(path, LoadOptions{true});
  ASSERT_TRUE(c.has_value()) << c.error().text();
  EXPECT_EQ(c->Agent.IntervalSeconds, 30);
  EXPECT_EQ(c->Server.URL, "http://127.0.0.1:8080");
}

TEST_F(LoadTest, MissingFileGivesTheOpenError) {
  const std::string path = (dir_ / "config.yaml").string();
  auto c = LoadWithOptions(path, LoadOptions{false});
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().text(), "open " + path + ": no such file or directory");
}

TEST_F(LoadTest, ValidationAndReaderErrorsAreNotWrapped) {
  auto invalid = LoadWithOptions(Write("a.yaml", kAgent), LoadOptions{true});
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().text(), "server.url is required");
  EXPECT_EQ(invalid.error().cause(), nullptr);

  auto broken = LoadWithOptions(Write("b.yaml", "agent: [\n"), LoadOptions{false});
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(),
            "yaml-cpp: error at line 2, column 1: end of sequence flow not found");
}

}  // namespace
}  // namespace tna::config
