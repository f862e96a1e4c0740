// The Windows agent's own network under Wine, in a lab network namespace made by the test:
// Wine's IP Helper answers from the namespace's interfaces, routes and resolver file, so the
// snapshot is held against what the kernel itself says there.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/netns.h"
#include "support/network_labs.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// `ip -s -j link` in the lab: every interface's kernel byte counters by name.
json KernelCounters(const NamespaceLab& lab) {
  auto run = lab.Run([] {
    std::string out;
    FILE* p = popen("ip -s -j link show", "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
  });
  json by_name = json::object();
  const json links = json::parse(run.text, nullptr, false);
  if (!links.is_array()) return by_name;
  for (const auto& l : links) {
    by_name[l.value("ifname", "")] = {{"rx", l["stats64"]["rx"]["bytes"]},
                                      {"tx", l["stats64"]["tx"]["bytes"]}};
  }
  return by_name;
}

// The agent's first collection, fetched from its dashboard inside the lab.
std::string FirstSnapshot(const NamespaceLab& lab, uint16_t port, Program& agent) {
  std::string body;
  const bool collected = Eventually(
      [&] {
        auto run = lab.Run([port] {
          auto answer = LoopbackGet(port, "/api/snapshot");
          return answer ? answer->body : std::string();
        });
        const json j = json::parse(run.text, nullptr, false);
        if (!j.is_object() || j.value("collection", 0) < 1) return false;
        body = run.text;
        return true;
      },
      std::chrono::minutes(2), kPoll);
  if (!collected)
    ADD_FAILURE() << "no collection on 127.0.0.1:" << port << " in the lab\n" << agent.ErrSoFar();
  return body;
}

TEST(WineNetwork, TheAgentDescribesTheLabsNetwork) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));
  const NamespaceLab& lab = labs::TwoCables();
  TNA_REQUIRE_NAMESPACE_RUN(lab.state());
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  // Its Wine processes must start inside the lab, so that Wine reads the lab's network.
  prefix.Stop();

  std::ofstream(prefix.path() + "/drive_c/agent.yaml") << "agent:\n"
                                                          "  id: auto\n"
                                                          "  name: Wine lab\n"
                                                          "  interval_seconds: 60\n"
                                                          "  cache_path: data/agent-cache.jsonl\n"
                                                          // Never delivered to: no -send.
                                                          "server:\n"
                                                          "  url: https://10.20.0.5/\n"
                                                          "  token: " TNA_WINDOWS_TEST_TOKEN
                                                          "\n"
                                                          "targets:\n"
                                                          "  ping: []\n";
  // Traffic of a known size before the agent counts.
  constexpr int kFrames = 20;
  constexpr size_t kFrameSize = 1000;
  const json before = KernelCounters(lab);
  auto sent =
      lab.Run([] { return labs::SendFrames("eth0", kFrames, kFrameSize) ? "ok" : "failed"; });
  ASSERT_EQ(sent.text, "ok");

  const uint16_t port = FreePort();
  std::vector<std::string> argv = lab.Enter(prefix.path() + "/drive_c");
  for (const std::string& a :
       {std::string("/usr/bin/wine"), kAgent, std::string("--config"), std::string("agent.yaml"),
        std::string("--local-dashboard"), std::string("--dashboard-addr"),
        "127.0.0.1:" + std::to_string(port)})
    argv.push_back(a);
  Program agent(argv, prefix.path() + "/drive_c", prefix.Environment());
  const std::string body = FirstSnapshot(lab, port, agent);
  const json after = KernelCounters(lab);
  prefix.Stop();
  agent.Wait(30s);
  ASSERT_NE(body, "");
  fs::create_directories(TNA_ARTIFACTS_DIR);
  std::ofstream(std::string(TNA_ARTIFACTS_DIR) + "/windows-agent-lab-snapshot.json") << body;

  const json payload = json::parse(body)["payload"];
  const json& identity = payload["identity"];
  // The lower metric's router, and the lab's own resolver file.
  EXPECT_EQ(identity.value("default_gateway", ""), "10.9.0.1") << identity.dump();
  EXPECT_EQ(identity["dns_servers"], json({"192.168.77.53", "2001:db8:77::53"})) << identity.dump();

  json by_name = json::object();
  for (const auto& n : payload["system"]["network"]) by_name[n.value("name", "")] = n;
  for (const char* name : {"lo", "eth0", "p0", "eth1", "p1", "dn0", "dn1", "wintun0"})
    ASSERT_TRUE(by_name.contains(name)) << name << ": " << payload["system"]["network"].dump();

  const struct {
    const char* name;
    const char* status;
    const char* port;
    bool primary;
    bool vpn;
  } want[] = {
      {"lo", "", "", false, false},
      {"eth0", "active", "Ethernet", false, false},
      {"eth1", "active", "Ethernet", true, false},
      {"p0", "active", "Ethernet", false, false},
      {"dn0", "inactive", "Ethernet", false, false},  // up, without carrier
      {"dn1", "inactive", "Ethernet", false, false},  // down
      // A VPN client's adapter by its name, carrying the routes to the collector.
      {"wintun0", "active", "Ethernet", false, true},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    const json& n = by_name[w.name];
    EXPECT_EQ(n.value("status", ""), w.status) << n.dump();
    EXPECT_EQ(n.value("hardware_port", ""), w.port) << n.dump();
    EXPECT_EQ(n.value("is_primary_guess", false), w.primary) << n.dump();
    EXPECT_EQ(n.value("vpn", false), w.vpn) << n.dump();
    // No Wi-Fi adapter here.
    EXPECT_FALSE(n.contains("wifi")) << n.dump();
  }
  // The kernel's counts: after the known traffic, and no more than a moment later.
  for (const char* name : {"eth0", "p0", "eth1"}) {
    SCOPED_TRACE(name);
    const json& n = by_name[name];
    const uint64_t tx = n.value("bytes_sent", uint64_t{0}), rx = n.value("bytes_recv", uint64_t{0});
    EXPECT_GE(tx, before[name]["tx"].get<uint64_t>()) << n.dump();
    EXPECT_LE(tx, after[name]["tx"].get<uint64_t>()) << n.dump();
    EXPECT_GE(rx, before[name]["rx"].get<uint64_t>()) << n.dump();
    EXPECT_LE(rx, after[name]["rx"].get<uint64_t>()) << n.dump();
  }
  EXPECT_GE(by_name["eth0"].value("bytes_sent", uint64_t{0}),
            before["eth0"]["tx"].get<uint64_t>() + kFrames * kFrameSize);
  EXPECT_GE(by_name["p0"].value("bytes_recv", uint64_t{0}),
            before["p0"]["rx"].get<uint64_t>() + kFrames * kFrameSize);
}

}  // namespace
}  // namespace tna::testing::wine
