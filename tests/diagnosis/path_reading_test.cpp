#include <gtest/gtest.h>

#include "diagnosis/address_range.h"
#include "diagnosis/path_reading.h"

namespace tna::diagnosis {
namespace {

TEST(AddressRange, PublicOrNot) {
  const struct {
    const char* address;
    bool public_;
  } cases[] = {
      {"192.168.0.1", false},
      {"10.255.0.1", false},
      {"172.16.0.1", false},
      {"172.31.255.1", false},
      {"172.32.0.1", true},
      {"100.64.0.1", false},
      {"100.127.255.254", false},
      {"100.128.0.1", true},
      {"169.254.10.1", false},
      {"127.0.0.1", false},
      {"0.0.0.0", false},
      {"198.51.100.7", true},
      {"203.0.113.1", true},
      {"8.8.8.8", true},
      {"11.0.0.1", true},
      {"fd00::1", false},
      {"fc12::1", false},
      {"fe80::1%eth0", false},
      {"febf::1", false},
      {"fec0::1", true},
      {"::1", false},
      {"::", false},
      {"::ffff:192.168.1.1", false},
      {"::ffff:8.8.4.4", true},
      {"2001:db8::1", true},
      {"2606:4700::1111", true},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPublicAddress(c.address), c.public_) << c.address;
}

TEST(AddressRange, SameAddressWhateverTheSpelling) {
  EXPECT_TRUE(SameAddress("2001:db8::1", "2001:DB8:0:0::1"));
  EXPECT_TRUE(SameAddress("fe80::1%eth0", "fe80::1"));
  EXPECT_TRUE(SameAddress("10.0.0.1", "10.0.0.1"));
  EXPECT_FALSE(SameAddress("10.0.0.1", "10.0.0.2"));
  EXPECT_FALSE(SameAddress("::ffff:10.0.0.1", "10.0.0.1"));
  EXPECT_FALSE(SameAddress("", ""));
}

std::vector<model::PathHop> Path(std::initializer_list<std::pair<double, double>> loss_latency) {
  std::vector<model::PathHop> hops;
  for (auto [loss, latency] : loss_latency) {
    model::PathHop& h = hops.emplace_back();
    h.TTL = static_cast<int64_t>(hops.size());
    h.Sent = 3;
    h.PacketLoss = loss;
    h.Received = loss >= 100 ? 0 : 3;
    h.LatencyMS = h.Received ? latency : 0;
  }
  return hops;
}

TEST(PathReading, LossCountsOnlyWhenItPersists) {
  const struct {
    const char* what;
    std::vector<model::PathHop> hops;
    size_t onset;
    double persisting;  // at the onset
  } cases[] = {
      {"no loss", Path({{0, 1}, {0, 5}, {0, 9}}), kNoHop, 0},
      {"a router that rate-limits its answers", Path({{0, 1}, {66.7, 5}, {0, 9}}), kNoHop, 0},
      {"a silent router", Path({{0, 1}, {100, 0}, {0, 9}}), kNoHop, 0},
      {"loss from the second hop on", Path({{0, 1}, {33.3, 5}, {33.3, 9}}), 1, 33.3},
      {"more loss at a router than persists", Path({{0, 1}, {66.7, 5}, {33.3, 9}}), 1, 33.3},
      {"loss at the destination only", Path({{0, 1}, {0, 5}, {33.3, 9}}), 2, 33.3},
      {"loss from the first hop", Path({{33.3, 1}, {33.3, 5}, {66.7, 9}}), 0, 33.3},
      {"empty path", {}, kNoHop, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t onset = LossOnset(c.hops, 1);
    EXPECT_EQ(onset, c.onset);
    if (onset != kNoHop) {
      EXPECT_DOUBLE_EQ(PersistentLoss(c.hops, onset), c.persisting);
    }
  }
}

TEST(PathReading, LatencyCountsOnlyWhenItPersists) {
  const struct {
    const char* what;
    std::vector<model::PathHop> hops;
    size_t onset;
  } cases[] = {
      {"fast path", Path({{0, 1}, {0, 5}, {0, 9}}), kNoHop},
      {"a router slow to answer", Path({{0, 1}, {0, 250}, {0, 9}}), kNoHop},
      {"slow from the second hop on", Path({{0, 1}, {0, 150}, {0, 160}}), 1},
      {"a silent hop inside the slow part", Path({{0, 1}, {0, 150}, {100, 0}, {0, 160}}), 1},
      {"slow at the destination only", Path({{0, 1}, {0, 5}, {0, 180}}), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LatencyOnset(c.hops, 100), c.onset);
  }
}

}  // namespace
}  // namespace tna::diagnosis
