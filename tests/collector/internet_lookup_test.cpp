#include "collector/internet_lookup.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "collector/internet.h"
#include "model/time_text.h"
#include "support/internet_info_print.h"
#include "support/ip_info_service.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using namespace std::chrono_literals;
using Clock = InternetLookup::Clock;
using testing::IPInfoService;
using testing::Reply;

// The lookup's own clock, moved by the tests.
const Clock::time_point kStart = Clock::time_point() + 1000h;

model::Identity Office() {
  model::Identity id;
  id.LocalIPs = std::vector<std::string>{"192.168.1.20", "fe80::1"};
  id.DefaultGateway = "192.168.1.1";
  return id;
}

model::InternetInfo Provider(int64_t age) {
  return {IPInfoService::kPublicIP, IPInfoService::kISP, IPInfoService::kOrg, "", age};
}

class InternetLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }

  InternetLookup Make(const std::string& agent = "agent-1") {
    return InternetLookup({.URL = service.url()}, agent);
  }
  model::InternetInfo At(InternetLookup& lookup, Clock::duration since,
                         const model::Identity& id = Office()) {
    return lookup.Lookup(base::Context::Background(), id, kStart + since);
  }

  IPInfoService service;
};

// A collection a minute for half an hour asks once per refresh period, and every record in
// between shows the kept answer with its age.
TEST_F(InternetLookupTest, KeepsTheAnswerBetweenRefreshes) {
  InternetLookup lookup = Make();
  ASSERT_GE(lookup.refresh(), 9min);
  ASSERT_LE(lookup.refresh(), 11min);
  Clock::duration asked = 0s;
  int asks = 0;
  for (int minute = 0; minute < 30; ++minute) {
    SCOPED_TRACE(minute);
    const Clock::duration now = minute * 1min;
    if (minute == 0 || now - asked >= lookup.refresh()) {
      asked = now;
      ++asks;
    }
    EXPECT_EQ(At(lookup, now), Provider((now - asked) / 1s));
    EXPECT_EQ(service.requests(), asks);
  }
  EXPECT_LE(service.requests(), 4);
}

// A change of the local addresses or the default gateway asks at once; the same addresses in
// another order are no change.
TEST_F(InternetLookupTest, NetworkChangeAsksAtOnce) {
  const struct {
    const char* name;
    void (*change)(model::Identity&);
    int asks;
  } cases[] = {
      {"address added", [](model::Identity& id) { id.LocalIPs->push_back("10.8.0.2"); }, 2},
      {"address changed", [](model::Identity& id) { (*id.LocalIPs)[0] = "192.168.1.21"; }, 2},
      {"gateway changed", [](model::Identity& id) { id.DefaultGateway = "192.168.1.254"; }, 2},
      {"no addresses any more", [](model::Identity& id) { id.LocalIPs.reset(); }, 2},
      {"addresses reordered",
       [](model::Identity& id) { std::swap((*id.LocalIPs)[0], (*id.LocalIPs)[1]); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = service.requests();
    InternetLookup lookup = Make();
    EXPECT_EQ(At(lookup, 0s), Provider(0));
    model::Identity moved = Office();
    c.change(moved);
    EXPECT_EQ(At(lookup, 1min, moved), Provider(c.asks == 2 ? 0 : 60));
    EXPECT_EQ(At(lookup, 2min, moved), Provider(c.asks == 2 ? 60 : 120));
    EXPECT_EQ(service.requests() - before, c.asks);
  }
}

// Past the service's limit the record keeps the provider, with its age and the error, and no
// request goes out until the back-off is over, not even for a change of network.
TEST_F(InternetLookupTest, ThroughA429TheProviderStays) {
  service.Allow(1);
  InternetLookup lookup = Make();
  const Clock::duration refresh = lookup.refresh();
  EXPECT_EQ(At(lookup, 0s), Provider(0));

  model::InternetInfo limited = At(lookup, refresh);
  EXPECT_EQ(service.requests(), 2);
  model::InternetInfo want = Provider(refresh / 1s);
  want.Error = "public IP lookup returned status 429";
  EXPECT_EQ(limited, want);

  model::Identity moved = Office();
  moved.DefaultGateway = "10.0.0.1";
  EXPECT_EQ(At(lookup, refresh + 59s).ISP, IPInfoService::kISP);
  EXPECT_EQ(At(lookup, refresh + 59s, moved).ISP, IPInfoService::kISP);
  EXPECT_EQ(service.requests(), 2) << "asked again within the back-off";

  // One minute to one and a half, then twice that.
  service.Allow(0);
  Clock::duration t = refresh + 60s;
  while (service.requests() == 2 && t < refresh + 91s) At(lookup, t += 1s, moved);
  EXPECT_EQ(service.requests(), 3);
  const Clock::duration second = t;
  while (service.requests() == 3 && t < second + 181s) At(lookup, t += 1s, moved);
  EXPECT_EQ(service.requests(), 4);
  EXPECT_GE(t - second, 120s);

  service.Allow(10);
  while (service.requests() == 4 && t < second + 600s) At(lookup, t += 1s, moved);
  EXPECT_EQ(At(lookup, t, moved), Provider(0)) << "the answer after the back-off";
}

// What the service asks for (Retry-After, in seconds or as a date; X-Ttl once X-Rl is 0)
// holds even against a change of network.
TEST_F(InternetLookupTest, ServiceWaitsAreHonoured) {
  const auto date_in = [](std::chrono::seconds s) {
    const std::time_t t =
        std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + s);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&t));
    return std::string(text);
  };
  const std::string ok = R"({"status":"success","query":"203.0.113.7","isp":"Example ISP"})";
  const struct {
    const char* name;
    Reply reply;
    Clock::duration wait;
  } cases[] = {
      {"503 with Retry-After in seconds",
       Reply{.status = 503, .headers = {{"Retry-After", "300"}}, .body = "busy"}, 300s},
      {"429 with Retry-After as a date",
       Reply{.status = 429, .headers = {{"Retry-After", date_in(300s)}}}, 300s},
      {"no requests left in a long window",
       Reply{.headers = {{"X-Rl", "0"}, {"X-Ttl", "900"}}, .body = ok}, 900s},
      {"Retry-After beyond a day", Reply{.status = 429, .headers = {{"Retry-After", "999999"}}},
       24h},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.AnswerWith(c.reply);
    const int before = service.requests();
    InternetLookup lookup = Make();
    At(lookup, 0s);
    model::Identity moved = Office();
    moved.LocalIPs->push_back("10.9.9.9");
    At(lookup, c.wait - 2s, moved);
    EXPECT_EQ(service.requests() - before, 1) << "asked before the wait was over";
    At(lookup, c.wait + 2s, moved);
    EXPECT_EQ(service.requests() - before, 2) << "not asked once the wait was over";
  }
}

// Other failures back off too, and a change of network cuts that back-off short.
TEST_F(InternetLookupTest, FailuresBackOffUntilTheNetworkChanges) {
  service.AnswerWith(Reply{.body = R"({"status":"fail","message":"reserved range"})"});
  InternetLookup lookup = Make();
  EXPECT_EQ(At(lookup, 0s), (model::InternetInfo{"", "", "", "reserved range", 0}));
  std::vector<Clock::duration> asked = {0s};
  for (Clock::duration t = 1s; t < 30min; t += 1s) {
    At(lookup, t);
    if (service.requests() > static_cast<int>(asked.size())) asked.push_back(t);
  }
  ASSERT_GE(asked.size(), 4u);
  const std::chrono::seconds lowest[] = {60s, 120s, 240s};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(asked[i + 1] - asked[i], lowest[i]);
    EXPECT_LE(asked[i + 1] - asked[i], lowest[i] * 3 / 2);
  }
  for (size_t i = 1; i < asked.size(); ++i)
    EXPECT_LE(asked[i] - asked[i - 1], lookup.refresh() * 3 / 2);

  const int before = service.requests();
  model::Identity moved = Office();
  moved.DefaultGateway = "172.16.0.1";
  At(lookup, 30min, moved);
  EXPECT_EQ(service.requests(), before + 1);
}

TEST_F(InternetLookupTest, OffAsksNothingAndShowsNothing) {
  InternetLookup lookup({.URL = service.url(), .Enabled = false}, "agent-1");
  EXPECT_EQ(At(lookup, 0s), model::InternetInfo{});
  EXPECT_EQ(service.requests(), 0);
}

// A request the stop cut short changes nothing: the kept answer stays, and the next
// collection asks again.
TEST_F(InternetLookupTest, StopDuringARequestKeepsTheSchedule) {
  InternetLookup lookup = Make();
  At(lookup, 0s);
  base::Context stopped = base::Context::Background().WithCancel();
  stopped.Cancel();
  EXPECT_EQ(lookup.Lookup(stopped, Office(), kStart + lookup.refresh()),
            Provider(lookup.refresh() / 1s));
  const int before = service.requests();
  EXPECT_EQ(At(lookup, lookup.refresh() + 1s), Provider(0));
  EXPECT_EQ(service.requests(), before + 1);
}

// Agents of one office spread their refreshes; one agent keeps its own.
TEST(InternetLookupSpread, RefreshPerAgent) {
  std::set<std::chrono::seconds> periods;
  for (int i = 0; i < 20; ++i) {
    const std::string id = "office-pc-" + std::to_string(i);
    InternetLookup a({}, id), b({}, id);
    EXPECT_EQ(a.refresh(), b.refresh());
    EXPECT_GE(a.refresh(), 9min);
    EXPECT_LE(a.refresh(), 11min);
    periods.insert(a.refresh());
  }
  EXPECT_GE(periods.size(), 10u);
}

TEST(ReadIPInfoLimits, Headers) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5) + 12h;
  const struct {
    const char* name;
    Headers headers;
    std::optional<std::chrono::seconds> retry_after;
    std::optional<int64_t> remaining;
    std::optional<std::chrono::seconds> window_reset;
  } cases[] = {
      {"none", {}, {}, {}, {}},
      {"ip-api's", {{"X-Rl", "0"}, {"X-Ttl", "42"}}, {}, 0, 42s},
      {"names in any case", {{"retry-after", "120"}, {"x-rl", "44"}}, 120s, 44, {}},
      {"date ahead", {{"Retry-After", "Thu, 05 Mar 2026 12:05:00 GMT"}}, 300s, {}, {}},
      {"date passed", {{"Retry-After", "Thu, 05 Mar 2026 11:00:00 GMT"}}, 0s, {}, {}},
      {"not numbers", {{"Retry-After", "soon"}, {"X-Rl", "-1"}, {"X-Ttl", "4.5"}}, {}, {}, {}},
      {"too large", {{"Retry-After", "99999999999999999999"}}, {}, {}, {}},
      {"date in another form", {{"Retry-After", "Thursday, 05-Mar-26 12:05:00 GMT"}}, {}, {}, {}},
      {"impossible date", {{"Retry-After", "Thu, 31 Feb 2026 12:05:00 GMT"}}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ipInfoLimits got = ReadIPInfoLimits(c.headers, now);
    EXPECT_EQ(got.retry_after, c.retry_after);
    EXPECT_EQ(got.remaining, c.remaining);
    EXPECT_EQ(got.window_reset, c.window_reset);
  }
}

}  // namespace
}  // namespace tna::collector
