#include "platform/netif/bounded_query.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wifi/wifi.h"

namespace tna::platform {
namespace {

// A query that answers only once released, as a stuck system service would.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  bool entered = false;

  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(BoundedQueryTest, AStuckQueryIsLeftAndNotAskedAgainUntilItReturns) {
  static std::atomic<bool> busy{false};
  auto gate = std::make_shared<Gate>();
  auto stuck = [gate]() -> base::Expected<int> {
    std::unique_lock lock(gate->mu);
    gate->entered = true;
    gate->cv.notify_all();
    gate->cv.wait(lock, [&] { return gate->open; });
    return 1;
  };

  auto stop = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->entered; });
    lock.unlock();
    stop.Cancel();
  });
  auto first = BoundedQuery(stop, busy, "list things", stuck);
  canceller.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text(), "list things: context canceled");
  EXPECT_EQ(first.error().kind(), base::ErrorKind::kCanceled);

  // Still stuck: the next collection does not start another thread behind it.
  auto second = BoundedQuery(base::Context::Background(), busy, "list things",
                             []() -> base::Expected<int> { return 2; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "list things: the last query has not returned yet");

  // Another query does not wait behind the stuck one.
  static std::atomic<bool> other_busy{false};
  auto other = BoundedQuery(base::Context::Background(), other_busy, "list others",
                            []() -> base::Expected<int> { return 7; });
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_EQ(*other, 7);

  // Once it returns, the next query runs.
  gate->Open();
  for (int i = 0; i < 10000 && busy.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto third = BoundedQuery(base::Context::Background(), busy, "list things",
                            []() -> base::Expected<int> { return 3; });
  ASSERT_TRUE(third) << third.error().text();
  EXPECT_EQ(*third, 3);
}

TEST(BoundedQueryTest, TheQuerysOwnErrorPassesUnchanged) {
  static std::atomic<bool> busy{false};
  auto r = BoundedQuery(base::Context::Background(), busy, "list things",
                        []() -> base::Expected<int> { return base::Fail("list things: denied"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "list things: denied");
}

// No Wi-Fi here: this kernel has no wireless stack (no nl80211 family, no /proc/net/wireless),
// Wine no Wi-Fi adapter.
TEST(WiFiLinksTest, AHostWithoutWiFiHasNoLinksAndNoError) {
  auto links = WiFiLinks(base::Context::Background());
  ASSERT_TRUE(links) << links.error().text();
  EXPECT_TRUE(links->empty());
}

}  // namespace
}  // namespace tna::platform
