// The Windows agent behind the user's proxy settings, written to the prefix's registry as the
// Windows settings dialog writes them (the values under Internet Settings and the
// DefaultConnectionSettings record). The proxy is Debian's tinyproxy in a second namespace
// (support/proxy_lab.h): the targets and the collector sit where the agent can reach them only
// through it, so what arrives went through the proxy, and the proxy's log shows it.
// Wine 8.0 reads only the DefaultConnectionSettings record, and without one it reports
// automatic detection on (as Windows' default is); the values are written all the same.
// Not shown here, because Wine cannot: automatic detection (WPAD) and Negotiate/NTLM proxy
// logons; the texts the choice reads are tested natively (tests/net/proxy_test.cpp).
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/netns.h"
#include "support/proxy_lab.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kSettingsKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The user's settings, as the dialog stores them.
struct Settings {
  std::string proxy;   // "host:port", manual
  std::string bypass;  // "<local>;..."
  std::string script;  // automatic configuration script URL
};

std::string Hex32(uint32_t v) {
  char buf[9];
  for (int i = 0; i < 4; ++i) std::snprintf(buf + 2 * i, 3, "%02x", (v >> (8 * i)) & 0xff);
  return buf;
}

std::string HexText(const std::string& s) {
  std::string out = Hex32(static_cast<uint32_t>(s.size()));
  char buf[3];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// The DefaultConnectionSettings record: version, change counter, flags (1 direct, 2 manual
// proxy, 4 script, 8 detection), then the proxy, the bypass list and the script URL, each with
// its length, and the dialog's trailing zeros.
std::string ConnectionRecord(const Settings& s) {
  uint32_t flags = 1;
  if (!s.proxy.empty()) flags |= 2;
  if (!s.script.empty()) flags |= 4;
  return Hex32(0x46) + Hex32(2) + Hex32(flags) + HexText(s.proxy) + HexText(s.bypass) +
         HexText(s.script) + std::string(64, '0');
}

std::string Write(const Prefix& prefix, const Settings& s) {
  std::vector<std::vector<std::string>> commands = {
      {"reg", "add", kSettingsKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d",
       s.proxy.empty() ? "0" : "1", "/f"},
      {"reg", "add", kSettingsKey + "\\Connections", "/v", "DefaultConnectionSettings", "/t",
       "REG_BINARY", "/d", ConnectionRecord(s), "/f"},
  };
  if (!s.proxy.empty()) {
    commands.push_back(
        {"reg", "add", kSettingsKey, "/v", "ProxyServer", "/t", "REG_SZ", "/d", s.proxy, "/f"});
    commands.push_back(
        {"reg", "add", kSettingsKey, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", s.bypass, "/f"});
  }
  if (!s.script.empty())
    commands.push_back(
        {"reg", "add", kSettingsKey, "/v", "AutoConfigURL", "/t", "REG_SZ", "/d", s.script, "/f"});
  for (const auto& c : commands) {
    ProgramResult r = prefix.Run(c);
    if (r.exit_code != 0) return "reg add failed: " + r.err;
  }
  return "";
}

class WineProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    TNA_REQUIRE_PROXY_LAB();
    ASSERT_TRUE(Built(kAgent));
    target = lab.Target();
    collector = lab.Target();
  }

  // Runs the agent once in a prefix with `settings`: an HTTP target and the collector (TLS,
  // which the plain server in the lab does not speak) both only reachable through the proxy.
  // Returns the queued payload's HTTP result and the agent's log.
  void RunAgent(const Settings& settings, json& http_result, std::string& log) {
    Prefix prefix(SafeTestName());
    ASSERT_EQ(prefix.error(), "");
    ASSERT_EQ(Write(prefix, settings), "");
    std::ofstream(prefix.path() + "/drive_c/agent.yaml")
        << "agent:\n  id: auto\n  name: Wine Proxy\n  interval_seconds: 30\n"
        << "  cache_path: data/agent-cache.jsonl\nserver:\n  url: https://"
        << ProxyLab::kTargetAddress << ":" << collector->port() << "\n  token: " << kToken
        << "\ntargets:\n  http:\n    - name: Lab\n      url: " << target->url() << "/page\n";
    ProgramResult r = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    log = r.err;
    std::ifstream in(prefix.path() + "/drive_c/data/agent-cache.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << r.err;
    json payload = json::parse(line);
    ASSERT_EQ(payload["results"].size(), 1u) << line;
    http_result = payload["results"][0];
  }

  ProxyLab& lab = ProxyLab::Get();
  std::unique_ptr<HttpServer> target, collector;
};

TEST_F(WineProxyTest, ManualProxyCarriesProbesAndDelivery) {
  json result;
  std::string log;
  RunAgent({"10.201.0.2:3128", "<local>;*.corp.example", ""}, result, log);
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_EQ(result["http_status_code"], 200) << result.dump();
  const std::string proxy_log = lab.OpenLog();
  EXPECT_NE(proxy_log.find("GET " + target->url() + "/page"), std::string::npos) << proxy_log;
  // The delivery went to the collector's address through the proxy's tunnel.
  EXPECT_NE(proxy_log.find("CONNECT " + std::string(ProxyLab::kTargetAddress) + ":" +
                           std::to_string(collector->port())),
            std::string::npos)
      << proxy_log;
  EXPECT_GE(collector->connections(), 1);
  EXPECT_NE(log.find("payload queued"), std::string::npos) << log;
}

TEST_F(WineProxyTest, BypassListGoesDirect) {
  json result;
  std::string log;
  RunAgent({"10.201.0.2:3128", "<local>;10.201.1.*", ""}, result, log);
  // Direct, the lab is out of reach: no route.
  EXPECT_EQ(result["success"], false) << result.dump();
  EXPECT_EQ(lab.OpenLog().find(target->url() + "/page"), std::string::npos);
}

TEST_F(WineProxyTest, ScriptServedOnLoopbackChoosesTheProxy) {
  HttpServer pac([](const RecordedRequest&) {
    return Reply{.headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
                 .body =
                     "function FindProxyForURL(url, host) {\n"
                     "  if (isInNet(host, \"10.201.1.0\", \"255.255.255.0\"))\n"
                     "    return \"PROXY 10.201.0.2:3128\";\n"
                     "  return \"DIRECT\";\n"
                     "}\n"};
  });
  json result;
  std::string log;
  RunAgent({"", "", pac.url() + "/proxy.pac"}, result, log);
  EXPECT_GE(pac.requests().size(), 1u);
  EXPECT_EQ(result["success"], true) << result.dump() << log;
  EXPECT_NE(lab.OpenLog().find("GET " + target->url() + "/page"), std::string::npos);
}

TEST_F(WineProxyTest, ScriptThatCannotBeFetchedFallsBackToDirect) {
  HttpServer pac([](const RecordedRequest&) { return Reply{.status = 404}; });
  json result;
  std::string log;
  RunAgent({"", "", pac.url() + "/proxy.pac"}, result, log);
  // Direct, the lab is out of reach; the error says the script failed.
  EXPECT_EQ(result["success"], false) << result.dump();
  EXPECT_NE(result.value("error", "").find("(direct: the proxy auto-configuration script"),
            std::string::npos)
      << result.dump();
  // The collection's other URLs (the public-address lookup, the delivery) do not fetch the
  // script again. (Wine's WinHTTP holds on to the failure as well, so this does not tell the
  // agent's own keeping of it apart.)
  EXPECT_EQ(pac.requests().size(), 1u);
}

TEST_F(WineProxyTest, ScriptThatFailsLeavesTheManualProxy) {
  json result;
  std::string log;
  RunAgent({"10.201.0.2:3128", "<local>",
            "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/proxy.pac"},
           result, log);
  EXPECT_EQ(result["success"], true) << result.dump();
  EXPECT_NE(lab.OpenLog().find("GET " + target->url() + "/page"), std::string::npos);
}

}  // namespace
}  // namespace tna::testing::wine
