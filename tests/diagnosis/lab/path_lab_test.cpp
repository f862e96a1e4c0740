// Where the fault is, on a real path: the lab of support/path_lab.h (client, gateway, the
// provider's edge and core, a destination with a DNS stub and a service), built once for the
// binary, and per scenario one impairment switched on: loss on a link (nftables), a router
// that drops its own answers, a resolver that drops queries, a service that refuses, a
// gateway that ignores pings, a queue (tc tbf). Each collection is the agent's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "agent/agent.h"
#include "diagnosis/diagnoser.h"
#include "support/netns.h"
#include "support/path_lab.h"

namespace tna::diagnosis {
namespace {

using namespace std::chrono_literals;
using testing::PathLab;
using Node = PathLab::Node;

constexpr const char* kRange = "/proc/sys/net/ipv4/ping_group_range";

config::Config LabConfig(const std::string& cache_dir) {
  config::Config c;
  c.Agent = {.ID = "lab-agent",
             .Name = "Lab",
             .IntervalSeconds = 60,
             .CachePath = cache_dir + "/cache.jsonl"};
  c.Target.Ping = {{"Destino", PathLab::kDestination}};
  c.Target.DNS = {{"Lab", "dest.lab"}};
  c.Target.TCP = {{"Loja", "shop.lab", PathLab::kServicePort}};
  c.Proxy = "direct";
  return c;
}

class PathLabTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::InLoopbackOnlyNetwork()) return;
    lab_ = std::make_unique<PathLab>();
    cache_dir_ =
        std::filesystem::temp_directory_path() / ("tna-path-lab-" + std::to_string(getpid()));
    std::filesystem::create_directories(cache_dir_);
  }
  static void TearDownTestSuite() {
    lab_.reset();
    if (!cache_dir_.empty()) std::filesystem::remove_all(cache_dir_);
  }
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    if (lab_->problem().starts_with("skip: ")) GTEST_SKIP() << lab_->problem();
    ASSERT_EQ(lab_->problem(), "");
    UseIcmpSockets(true);
  }
  void TearDown() override {
    if (lab_ && lab_->problem().empty()) {
      EXPECT_EQ(lab_->Clear(), "");
    }
  }

  // This namespace's own setting: whether unprivileged ICMP sockets are allowed here.
  static void UseIcmpSockets(bool allowed) {
    std::ofstream(kRange) << (allowed ? "0 2147483647\n" : "1 0\n");
  }

  // One collection of an agent made for it, so every path is traced as at a first
  // collection.
  static model::Payload Collect(const base::Context& ctx = base::Context::Background()) {
    const config::Config cfg = LabConfig(cache_dir_.string());
    model::Payload p = agent::Agent::New(cfg).Collect(ctx);
    if (p.Identity.DefaultGateway.empty()) {
      // The identity does not name the gateway yet: the test hands it the lab's.
      p.Identity.DefaultGateway = PathLab::kGateway;
      p.Diagnosis = Diagnoser().Diagnose(ctx, cfg.Target, p);
    }
    EXPECT_EQ(p.Identity.DefaultGateway, PathLab::kGateway);
    return p;
  }

  static std::unique_ptr<PathLab> lab_;
  static std::filesystem::path cache_dir_;
};

std::unique_ptr<PathLab> PathLabTest::lab_;
std::filesystem::path PathLabTest::cache_dir_;

std::string Describe(const model::Payload& p) {
  std::string text;
  if (!p.Diagnosis) return "no diagnosis";
  const auto& d = *p.Diagnosis;
  text += "verdict " + d.Verdict.Layer + ": " + d.Verdict.Evidence + "\n";
  if (d.Gateway)
    text += "gateway " + d.Gateway->Address + " " + d.Gateway->Method + " " +
            std::to_string(d.Gateway->Received) + "/" + std::to_string(d.Gateway->Sent) + " " +
            d.Gateway->Error + "\n";
  for (const auto& t : d.Paths ? *d.Paths : std::vector<model::PathTrace>{}) {
    text +=
        "path " + t.Target + " " + t.Method + (t.Reached ? " reached" : "") + " " + t.Error + "\n";
    for (const auto& h : t.Hops ? *t.Hops : std::vector<model::PathHop>{})
      text += "  " + std::to_string(h.TTL) + " " + h.Address + " " + std::to_string(h.Received) +
              "/" + std::to_string(h.Sent) + " " + std::to_string(h.LatencyMS) + " ms" +
              (h.ProviderEdge ? " edge" : "") + "\n";
  }
  for (const auto& r : p.Results ? *p.Results : std::vector<model::Result>{})
    text += r.Type + " " + r.Name + (r.Success ? " ok " : " failed ") + r.Error + "\n";
  return text;
}

const model::PathTrace* Path(const model::Payload& p) {
  if (!p.Diagnosis || !p.Diagnosis->Paths || p.Diagnosis->Paths->empty()) return nullptr;
  return &p.Diagnosis->Paths->front();
}

// The lab's path hop by hop, as both methods see it.
void ExpectLabPath(const model::PathTrace& t, const char* method) {
  EXPECT_EQ(t.Name, "Destino");
  EXPECT_EQ(t.Target, PathLab::kDestination);
  EXPECT_EQ(t.Method, method);
  EXPECT_TRUE(t.Reached);
  EXPECT_EQ(t.Error, "");
  ASSERT_TRUE(t.Hops);
  const char* want[] = {PathLab::kGateway, PathLab::kEdge, PathLab::kCore, PathLab::kDestination};
  ASSERT_EQ(t.Hops->size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const model::PathHop& h = (*t.Hops)[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(h.TTL, static_cast<int64_t>(i + 1));
    EXPECT_EQ(h.Address, want[i]);
    EXPECT_EQ(h.Sent, 3);
    // The edge is the first public address; the gateway's side of the LAN is private.
    EXPECT_EQ(h.ProviderEdge, i == 1);
  }
}

TEST_F(PathLabTest, CleanPathIsFine) {
  const model::Payload p = Collect();
  ASSERT_TRUE(p.Diagnosis) << Describe(p);
  EXPECT_EQ(p.Diagnosis->Verdict.Layer, "ok") << Describe(p);
  ASSERT_TRUE(p.Diagnosis->Gateway);
  const model::GatewayTest& g = *p.Diagnosis->Gateway;
  EXPECT_EQ(g.Method, "icmp");
  EXPECT_EQ(g.Sent, 4);
  EXPECT_EQ(g.Received, 4) << Describe(p);
  EXPECT_GT(g.LatencyMS, 0);
  const model::PathTrace* t = Path(p);
  ASSERT_NE(t, nullptr) << Describe(p);
  ExpectLabPath(*t, "icmp");
  for (const auto& h : *t->Hops) EXPECT_EQ(h.Received, 3) << Describe(p);
}

TEST_F(PathLabTest, UdpWhenIcmpSocketsAreRefused) {
  UseIcmpSockets(false);
  const model::Payload p = Collect();
  UseIcmpSockets(true);
  ASSERT_TRUE(p.Diagnosis) << Describe(p);
  EXPECT_EQ(p.Diagnosis->Verdict.Layer, "ok") << Describe(p);
  ASSERT_TRUE(p.Diagnosis->Gateway);
  EXPECT_EQ(p.Diagnosis->Gateway->Method, "udp");
  EXPECT_EQ(p.Diagnosis->Gateway->Received, 4) << Describe(p);
  const model::PathTrace* t = Path(p);
  ASSERT_NE(t, nullptr) << Describe(p);
  ExpectLabPath(*t, "udp");
}

// Each scenario's impairment and the verdict it must give.
TEST_F(PathLabTest, EachImpairmentGivesItsVerdict) {
  const struct {
    const char* what;
    Node node;
    const char* rules;
    const char* layer;
    const char* evidence;  // a part of it
    const char* target = "";
  } cases[] = {
      {"every other packet from the client lost at the gateway", Node::kGateway,
       "table inet lab { chain c { type filter hook prerouting priority -300;"
       " iifname \"g0\" numgen inc mod 2 == 0 drop; }; }",
       "local", "perda de 50 % até o gateway 192.168.50.1"},
      // A share of what crosses the edge-core link lost. Probes that expire at the core and
      // at the destination (hop limit 1 and 2 on arrival) each lose one in three, counted
      // apart so that every hop's three probes meet the same share; the ping one in four.
      {"loss on the link after the provider's edge", Node::kCore,
       "table inet lab { chain c { type filter hook prerouting priority -300;"
       " iifname \"k0\" ip ttl 1 numgen inc mod 3 == 0 drop;"
       " iifname \"k0\" ip ttl 2 numgen inc mod 3 == 0 drop;"
       " iifname \"k0\" ip ttl > 2 icmp type echo-request numgen inc mod 4 == 0 drop; }; }",
       "provider", "a partir de 203.0.113.6 (salto 3)"},
      {"a router that answers one expired echo in three", Node::kEdge,
       "table inet lab { chain c { type filter hook output priority 0;"
       " icmp type time-exceeded numgen inc mod 3 != 0 drop; }; }",
       "ok", "respondem bem"},
      {"a resolver that drops every query", Node::kDestination,
       "table inet lab { chain c { type filter hook input priority 0; udp dport 53 drop; }; }",
       "dns", "o DNS não resolve dest.lab"},
      {"a service that refuses", Node::kDestination,
       "table inet lab { chain c { type filter hook input priority 0;"
       " tcp dport 443 reject with tcp reset; }; }",
       "destination", "Loja não responde", "Loja"},
      {"a gateway that ignores pings", Node::kGateway,
       "table inet lab { chain c { type filter hook input priority 0;"
       " icmp type echo-request drop; }; }",
       "ok", "o gateway 192.168.50.1 está sem resposta a ping (não é falha)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(lab_->Nft(c.node, c.rules), "");
    const model::Payload p = Collect();
    ASSERT_EQ(lab_->Clear(), "");
    ASSERT_TRUE(p.Diagnosis) << Describe(p);
    const model::Verdict& v = p.Diagnosis->Verdict;
    EXPECT_EQ(v.Layer, c.layer) << Describe(p);
    EXPECT_NE(v.Evidence.find(c.evidence), std::string::npos) << Describe(p);
    EXPECT_EQ(v.Target, c.target);
    const model::PathTrace* t = Path(p);
    ASSERT_NE(t, nullptr) << Describe(p);
    EXPECT_TRUE(t->Reached) << Describe(p);
  }
}

TEST_F(PathLabTest, RateLimitedRouterShowsLossThatDoesNotPersist) {
  ASSERT_EQ(lab_->Nft(Node::kEdge,
                      "table inet lab { chain c { type filter hook output priority 0;"
                      " icmp type time-exceeded numgen inc mod 3 != 0 drop; }; }"),
            "");
  const model::Payload p = Collect();
  const model::PathTrace* t = Path(p);
  ASSERT_NE(t, nullptr) << Describe(p);
  ASSERT_TRUE(t->Hops);
  ASSERT_EQ(t->Hops->size(), 4u) << Describe(p);
  EXPECT_EQ((*t->Hops)[1].Received, 1) << Describe(p);
  EXPECT_EQ((*t->Hops)[2].Received, 3) << Describe(p);
  EXPECT_EQ((*t->Hops)[3].Received, 3) << Describe(p);
}

// A queue that the path shares with a flood: tbf at 1 Mbit/s holding up to 300 ms on the
// edge's link to the core, filled by UDP from the edge itself at twice that rate. Probes past
// the edge wait in it; the edge's own answers do not.
TEST_F(PathLabTest, QueueAfterTheEdgeIsTheProvidersLatency) {
  ASSERT_EQ(lab_->Run(Node::kEdge, {"tc", "qdisc", "replace", "dev", "e1", "root", "tbf", "rate",
                                    "1mbit", "burst", "4kb", "latency", "300ms"}),
            "");
  auto flood = std::make_unique<PathLab::Flood>(*lab_);
  std::this_thread::sleep_for(1s);  // the queue fills
  const model::Payload p = Collect();
  flood.reset();
  ASSERT_TRUE(p.Diagnosis) << Describe(p);
  EXPECT_EQ(p.Diagnosis->Verdict.Layer, "provider") << Describe(p);
  EXPECT_NE(p.Diagnosis->Verdict.Evidence.find("a partir de 203.0.113.6 (salto 3)"),
            std::string::npos)
      << Describe(p);
  // The gateway, before the queue, is fine.
  ASSERT_TRUE(p.Diagnosis->Gateway);
  EXPECT_EQ(p.Diagnosis->Gateway->Received, 4) << Describe(p);
}

// The stop during a trace ends the diagnosis at once: with the path silent past the edge,
// the trace would wait for its echoes; a trace cut short is not kept, so the next collection
// traces again.
TEST_F(PathLabTest, StopDuringATraceEndsIt) {
  ASSERT_EQ(lab_->Nft(Node::kCore,
                      "table inet lab { chain c { type filter hook prerouting priority -300;"
                      " iifname \"k0\" drop; }; }"),
            "");
  config::Targets targets;
  targets.Ping = {{"Destino", PathLab::kDestination}};
  model::Payload p;
  Diagnoser diagnoser;
  base::Context stop = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  const model::Diagnosis cut = diagnoser.Diagnose(stop, targets, p);
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  RecordProperty(
      "stopped_after_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_FALSE(cut.Paths) << "a trace the stop cut short is no trace";
  EXPECT_FALSE(cut.Verdict.Layer.empty());

  const model::Diagnosis next = diagnoser.Diagnose(base::Context::Background(), targets, p);
  ASSERT_TRUE(next.Paths);
  const model::PathTrace& t = next.Paths->front();
  EXPECT_FALSE(t.Reached);
  ASSERT_TRUE(t.Hops);
  // The gateway and the edge answer; nothing past it.
  EXPECT_EQ(t.Hops->size(), 2u);
}

}  // namespace
}  // namespace tna::diagnosis
