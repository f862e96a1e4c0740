#include <gtest/gtest.h>

#include <functional>

#include "diagnosis/verdict.h"
#include "support/payloads.h"

namespace tna::diagnosis {
namespace {

// A PC on a home network whose every probe works: wired, gateway 192.168.0.1, one ping target
// by address, one DNS target, one TCP target by name.
struct World {
  model::Payload payload;
  model::GatewayTest gateway;
  model::PathTrace trace;
  bool traced = true;
  bool lookup_failed = false;
  bool answered_before = true;
  int wifi_dbm = 0;

  World() {
    model::NetworkStats eth;
    eth.Name = "eth0";
    eth.Status = "active";
    eth.IPAddresses = std::vector<std::string>{"192.168.0.10/24"};
    eth.IsPrimaryGuess = true;
    model::NetworkStats lo;
    lo.Name = "lo";
    lo.Flags = std::vector<std::string>{"up", "loopback"};
    lo.Status = "active";
    payload.System.Network = std::vector<model::NetworkStats>{lo, eth};
    payload.Results = std::vector<model::Result>{
        Result("ping", "Edge DNS", "198.51.100.53"),
        Result("dns", "Site", "site.test"),
        Result("tcp", "Shop", "shop.test:443"),
    };
    gateway = {.Address = "192.168.0.1",
               .Method = "icmp",
               .Sent = 4,
               .Received = 4,
               .LatencyMS = 1.2,
               .MinLatencyMS = 0.9,
               .MaxLatencyMS = 1.5,
               .JitterMS = 0.2};
    trace.Name = "Edge DNS";
    trace.Target = trace.Address = "198.51.100.53";
    trace.Reached = true;
    trace.Hops = std::vector<model::PathHop>{
        testing::TracedHop(1, "192.168.0.1", 0, 1),
        testing::TracedHop(2, "100.64.0.1", 0, 5),
        testing::TracedHop(3, "203.0.113.1", 0, 8, true),
        testing::TracedHop(4, "203.0.113.9", 0, 12),
        testing::TracedHop(5, "198.51.100.53", 0, 14),
    };
  }

  static model::Result Result(const char* type, const char* name, const char* target) {
    model::Result r;
    r.Type = type;
    r.Name = name;
    r.Target = target;
    r.Success = true;
    if (r.Type == "ping") r.LatencyMS = 14;
    if (r.Type == "dns") r.ResponseTimeMS = 20;
    if (r.Type == "tcp") r.ConnectTimeMS = 15;
    return r;
  }
  model::Result& result(size_t i) { return (*payload.Results)[i]; }
  model::PathHop& hop(size_t i) { return (*trace.Hops)[i]; }

  model::Verdict Judge() const {
    VerdictInput in;
    in.payload = &payload;
    in.gateway = &gateway;
    in.gateway_answered_before = answered_before;
    in.wifi_signal_dbm = wifi_dbm;
    in.wifi_name = "Casa";
    in.traced.push_back({.name = "Edge DNS",
                         .host = "198.51.100.53",
                         .trace = traced ? &trace : nullptr,
                         .lookup_failed = false});
    in.traced.push_back({.name = "Shop", .host = "shop.test", .lookup_failed = lookup_failed});
    return diagnosis::Judge(in);
  }
};

TEST(Verdict, FirstFailingLayerWithItsEvidence) {
  const struct {
    const char* what;
    std::function<void(World&)> spoil;
    const char* layer;
    const char* evidence;
    const char* target = "";
  } cases[] = {
      {"everything works", [](World&) {}, "ok",
       "rede local, provedor e destinos respondem bem; gateway 192.168.0.1 em 1,2 ms"},
      {"the primary interface lost its carrier",
       [](World& w) {
         auto& eth = (*w.payload.System.Network)[1];
         eth.Status = "inactive";
         eth.IsPrimaryGuess = false;
       },
       "link", "a interface eth0 está sem conexão"},
      {"weak Wi-Fi", [](World& w) { w.wifi_dbm = -75; }, "link",
       "sinal Wi-Fi fraco: -75 dBm em Casa (chamadas pedem -67 dBm ou mais)"},
      {"Wi-Fi just strong enough", [](World& w) { w.wifi_dbm = -67; }, "ok", nullptr},
      {"loss to the gateway", [](World& w) { w.gateway.Received = 2, w.gateway.PacketLoss = 50; },
       "local", "perda de 50 % até o gateway 192.168.0.1"},
      {"a slow gateway", [](World& w) { w.gateway.LatencyMS = 85; }, "local",
       "latência de 85 ms até o gateway 192.168.0.1"},
      {"a gateway whose latency swings", [](World& w) { w.gateway.JitterMS = 22; }, "local",
       "variação de 22 ms na latência até o gateway 192.168.0.1"},
      {"a gateway that never answers pings",
       [](World& w) {
         w.gateway.Received = 0, w.gateway.PacketLoss = 100, w.gateway.LatencyMS = 0;
         w.answered_before = false;
       },
       "ok",
       "rede local, provedor e destinos respondem bem; o gateway 192.168.0.1 está sem resposta "
       "a ping (não é falha)"},
      {"a gateway that stopped answering while a target fails",
       [](World& w) {
         w.gateway.Received = 0, w.gateway.PacketLoss = 100;
         w.result(0).Success = false;
       },
       "local", "o gateway 192.168.0.1 parou de responder"},
      {"loss after the provider's edge",
       [](World& w) {
         w.hop(3).PacketLoss = w.hop(4).PacketLoss = 33.3;
         w.result(0).PacketLoss = 25;
       },
       "provider", "perda de 33 % a partir de 203.0.113.9 (salto 4) até Edge DNS"},
      {"a router that rate-limits its own answers", [](World& w) { w.hop(2).PacketLoss = 66.7; },
       "ok", nullptr},
      {"latency from the edge on",
       [](World& w) {
         w.hop(2).LatencyMS = 140, w.hop(3).LatencyMS = 150, w.hop(4).LatencyMS = 160;
       },
       "provider",
       "latência de 160 ms a partir de 203.0.113.1 (salto 3, borda do provedor) até Edge DNS"},
      {"nothing answers but the gateway",
       [](World& w) {
         for (auto& r : *w.payload.Results) r.Success = false;
         w.traced = false;
       },
       "provider", "nenhum destino responde, mas o gateway 192.168.0.1 responde"},
      {"the resolver fails while addresses work", [](World& w) { w.result(1).Success = false; },
       "dns", "o DNS não resolve site.test (os endereços diretos respondem)"},
      {"a slow resolver", [](World& w) { w.result(1).ResponseTimeMS = 900; }, "dns",
       "DNS lento: 900 ms para site.test"},
      {"a traced name that does not resolve",
       [](World& w) {
         w.lookup_failed = true;
         w.result(2).Success = false;
       },
       "dns", "o DNS não resolve shop.test (os endereços diretos respondem)"},
      {"a destination that refuses", [](World& w) { w.result(2).Success = false; }, "destination",
       "Shop não responde", "Shop"},
      {"a destination that loses pings on a good path",
       [](World& w) { w.result(0).PacketLoss = 25, w.hop(4).PacketLoss = 33.3; }, "destination",
       "perda de 25 % no ping para Edge DNS; o caminho até 198.51.100.53 está bom", "Edge DNS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    c.spoil(w);
    const model::Verdict v = w.Judge();
    EXPECT_EQ(v.Layer, c.layer);
    if (c.evidence) {
      EXPECT_EQ(v.Evidence, c.evidence);
    }
    EXPECT_EQ(v.Target, c.target);
  }
}

TEST(Verdict, InterfacesWithoutAStatus) {
  World w;
  auto& eth = (*w.payload.System.Network)[1];
  eth.Status.clear();
  eth.IsPrimaryGuess = false;
  eth.Flags = std::vector<std::string>{"up", "broadcast"};
  EXPECT_EQ(w.Judge().Layer, "ok") << "a system that gives no status says nothing about the link";
  eth.Flags = std::vector<std::string>{"broadcast"};
  EXPECT_EQ(w.Judge().Layer, "link");
  EXPECT_EQ(w.Judge().Evidence, "nenhuma interface de rede conectada");
}

TEST(Verdict, NoInterfaceListIsNoLinkFault) {
  World w;
  w.payload.System.Network.reset();
  EXPECT_EQ(w.Judge().Layer, "ok");
  w.payload.System.Network = std::vector<model::NetworkStats>{};
  EXPECT_EQ(w.Judge().Layer, "ok");
}

}  // namespace
}  // namespace tna::diagnosis
