#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dashboard/routes.h"
#include "dashboard/snapshot.h"

namespace tna::dashboard {
namespace {

namespace http = boost::beast::http;

TEST(SnapshotRouteTest, UnencodableSnapshotAnswersEmpty200) {
  SnapshotStore store;
  snapshotState s;
  s.Payload.Results = std::vector<model::Result>{{.Type = "ping", .LatencyMS = std::nan("")}};
  store.Publish(s);
  Response r = Route(Request{http::verb::get, "/api/snapshot", "127.0.0.1:9090"}, store, true);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.contentType, "application/json");
  EXPECT_EQ(r.body, "");
  // Still counted: the next good snapshot is number 2.
  store.Publish(snapshotState{});
  EXPECT_EQ(store.Get()->state.Collection, 2);
  EXPECT_NE(store.Get()->json.find("\"collection\":2}\n"), std::string::npos);
}

TEST(SnapshotRouteTest, LocalTimeKeepsItsOffset) {
  SnapshotStore store;
  snapshotState s;
  // 2024-05-01T09:00:03.5-03:00
  s.LocalTime = model::Time::FromSystem(std::chrono::sys_days{std::chrono::May / 1 / 2024} +
                                            std::chrono::hours(12) + std::chrono::seconds(3) +
                                            std::chrono::milliseconds(500),
                                        -3 * 3600);
  store.Publish(s);
  EXPECT_NE(store.Get()->json.find(R"("local_time":"2024-05-01T09:00:03.5-03:00")"),
            std::string::npos)
      << store.Get()->json;
}

}  // namespace
}  // namespace tna::dashboard
