#include "platform/netif/bounded_query.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tna::platform::querysys {

namespace {

// One thread and the jobs waiting for it. Once a caller stopped waiting for one of its jobs
// it is abandoned: it finishes what it runs and ends, and jobs go to a new worker.
struct Worker {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool abandoned = false;
};

void Serve(std::shared_ptr<Worker> w) {
  std::unique_lock lock(w->mu);
  for (;;) {
    w->cv.wait(lock, [&] { return !w->jobs.empty(); });
    std::function<void()> job = std::move(w->jobs.front());
    w->jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
    // Jobs queued behind an abandoned one still run, so that each clears its query's flag.
    if (w->abandoned && w->jobs.empty()) return;
  }
}

std::mutex g_mu;
std::shared_ptr<Worker> g_worker;

std::shared_ptr<Worker> CurrentWorker() {
  std::lock_guard lock(g_mu);
  if (!g_worker) {
    g_worker = std::make_shared<Worker>();
    std::thread(Serve, g_worker).detach();
  }
  return g_worker;
}

void Abandon(const std::shared_ptr<Worker>& w) {
  {
    std::lock_guard lock(w->mu);
    w->abandoned = true;
  }
  std::lock_guard lock(g_mu);
  if (g_worker == w) g_worker.reset();
}

}  // namespace

bool RunOnQueryThread(const base::Context& ctx, std::function<void()> job) {
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto pending = std::make_shared<Pending>();
  std::shared_ptr<Worker> w = CurrentWorker();
  {
    std::lock_guard lock(w->mu);
    w->jobs.push_back([pending, job = std::move(job)] {
      job();
      std::lock_guard l(pending->mu);
      pending->done = true;
      pending->cv.notify_all();
    });
  }
  w->cv.notify_one();

  // Declared before the lock so that the lock is let go first: the callback takes it.
  auto wake = ctx.OnCancel([pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  auto finished = [&] { return pending->done || ctx.Done(); };
  if (ctx.Deadline() == base::Context::Clock::time_point::max()) {
    pending->cv.wait(lock, finished);
  } else {
    pending->cv.wait_until(lock, ctx.Deadline(), finished);
  }
  if (pending->done) return true;
  lock.unlock();
  Abandon(w);
  return false;
}

}  // namespace tna::platform::querysys
