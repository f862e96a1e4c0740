#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

namespace tna::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenButNotParents) {
  Context root = Context::Background().WithCancel();
  Context child = root.WithTimeout(1h);
  Context grandchild = child.WithCancel();
  Context sibling = root.WithCancel();

  sibling.Cancel();
  EXPECT_FALSE(root.Done());
  EXPECT_EQ(sibling.Err().text(), "context canceled");

  root.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err().text(), "context canceled");
  EXPECT_EQ(grandchild.Err().kind(), ErrorKind::kCanceled);
}

TEST(Context, DeadlineIsTheEarliestOfTheChain) {
  Context parent = Context::Background().WithTimeout(10ms);
  Context child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(child.SleepFor(1h));  // returns at the parent's deadline
  EXPECT_EQ(child.Err().text(), "context deadline exceeded");
  EXPECT_EQ(parent.Err().text(), "context deadline exceeded");
  EXPECT_EQ(child.Err().kind(), ErrorKind::kDeadlineExceeded);
}

TEST(Context, RunningContextHasNoError) {
  Context c = Context::Background().WithTimeout(1h);
  EXPECT_FALSE(c.Done());
  EXPECT_FALSE(c.Err());
  EXPECT_FALSE(c.SleepFor(1ms));
}

TEST(Context, CancelWakesSleepersAndCallbacks) {
  Context c = Context::Background().WithCancel();
  std::atomic<int> calls{0};
  auto sub = c.OnCancel([&] { ++calls; });
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    c.Cancel();
    c.Cancel();
  });
  EXPECT_TRUE(c.SleepFor(1h));
  t.join();
  EXPECT_EQ(calls.load(), 1);

  auto late = c.OnCancel([&] { ++calls; });  // registered after the cancel: runs at once
  EXPECT_EQ(calls.load(), 2);
}

TEST(Context, ChildOfEndedParentIsBornEnded) {
  Context parent = Context::Background().WithCancel();
  parent.Cancel();
  Context child = parent.WithTimeout(1h);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().text(), "context canceled");
  EXPECT_EQ(child.Err().kind(), ErrorKind::kCanceled);
}

// The subscription's end must wait for a callback another thread is running, so the callback
// never outlives what it captured.
TEST(Context, EndingASubscriptionWaitsForItsRunningCallback) {
  Context c = Context::Background().WithCancel();
  std::atomic<bool> entered{false}, finished{false};
  auto sub = std::make_unique<Context::Subscription>(c.OnCancel([&] {
    entered = true;
    std::this_thread::sleep_for(20ms);
    finished = true;
  }));
  std::thread t([&] { c.Cancel(); });
  while (!entered) std::this_thread::yield();
  sub.reset();
  EXPECT_TRUE(finished.load());
  t.join();
}

TEST(Context, CallbackMayEndItsOwnSubscription) {
  Context c = Context::Background().WithCancel();
  std::optional<Context::Subscription> sub;
  bool ran = false;
  sub = c.OnCancel([&] {
    ran = true;
    sub.reset();
  });
  c.Cancel();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(sub.has_value());
}

// A cancel from another thread wakes the owner, which at once ends its subscription while the
// cancelling thread may still be inside the callback: the pattern of every cancellable wait.
// Repeated because the fault it guards against was a lost wake-up that hung only sometimes.
TEST(Context, CancelRacingTheEndOfASubscriptionNeverHangs) {
  for (int i = 0; i < 500; ++i) {
    Context c = Context::Background().WithCancel();
    Context child = c.WithTimeout(1h);
    std::atomic<int> calls{0};
    std::thread t;
    {
      auto sub = child.OnCancel([&] { ++calls; });
      t = std::thread([c] { c.Cancel(); });
      EXPECT_TRUE(child.SleepFor(1h));
    }
    t.join();
    // Ended before its turn came, a callback does not run at all.
    EXPECT_LE(calls.load(), 1);
  }
}

}  // namespace
}  // namespace tna::base
