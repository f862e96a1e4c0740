/*
 * Each test does its work in a forked child that condenses the outcome into one string for the
 * parent to compare, so changed signal handling stays out of the test process. The first raises a
 * signal while a StopSignals object lives and inspects the handling after its scope ends; the
 * second writes to a pipe without a reader.
 */
#include "platform/signals/signals.h"

#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/netns_child.h"

namespace tna::platform {
namespace {

// Runs in a forked child: the signals are the process's own.
TEST(StopSignalsTest, EachSignalCancelsAndTheOldHandlingReturns) {
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string got = testing::RunInForkedChild([sig] {
      auto ctx = base::Context::Background().WithCancel();
      std::string out;
      {
        StopSignals signals(ctx);
        if (signals.error()) return "error: " + signals.error().text();
        raise(sig);
        // The cancellation arrives through the signal's own thread.
        out = ctx.SleepFor(std::chrono::seconds(30)) ? ctx.Err().text() : "not cancelled";
      }
      struct sigaction now {};
      sigaction(sig, nullptr, &now);
      return out + (now.sa_handler == SIG_DFL ? ", default again" : ", still caught");
    });
    EXPECT_EQ(got, "context canceled, default again") << strsignal(sig);
  }
}

TEST(IgnoreBrokenPipesTest, WritesToAClosedPipeFail) {
  const std::string got = testing::RunInForkedChild([] {
    if (base::Error err = IgnoreBrokenPipes()) return "error: " + err.text();
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe failed");
    // With no reader left, a write raises SIGPIPE, whose default action would kill the child
    // before it could report EPIPE.
    close(fds[0]);
    const bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
    close(fds[1]);
    return std::string(failed ? "EPIPE" : "no error");
  });
  EXPECT_EQ(got, "EPIPE");
}

}  // namespace
}  // namespace tna::platform
