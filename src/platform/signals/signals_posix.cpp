#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/signals/signals.h"

namespace tna::platform {

namespace {
// The handler may only do async-signal-safe work: it hands the signal to a thread through a pipe.
int g_pipe_write = -1;

void OnSignal(int) {
  int saved = errno;
  char b = 's';
  [[maybe_unused]] ssize_t n = write(g_pipe_write, &b, 1);
  errno = saved;
}
}  // namespace

struct StopSignals::Impl {
  int fds[2] = {-1, -1};
  struct sigaction old_int {
  }, old_term{};
  std::thread waiter;
};

StopSignals::StopSignals(base::Context ctx) : impl_(std::make_unique<Impl>()) {
  if (pipe2(impl_->fds, O_CLOEXEC) != 0) return;
  g_pipe_write = impl_->fds[1];
  impl_->waiter = std::thread([read_fd = impl_->fds[0], ctx] {
    char b;
    for (;;) {
      ssize_t n = read(read_fd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 'q') return;
      ctx.Cancel();  // later signals find it cancelled already
    }
  });
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, &impl_->old_int);
  sigaction(SIGTERM, &sa, &impl_->old_term);
}

StopSignals::~StopSignals() {
  if (impl_->fds[0] < 0) return;
  sigaction(SIGINT, &impl_->old_int, nullptr);
  sigaction(SIGTERM, &impl_->old_term, nullptr);
  char q = 'q';
  [[maybe_unused]] ssize_t n = write(impl_->fds[1], &q, 1);
  impl_->waiter.join();
  g_pipe_write = -1;
  close(impl_->fds[0]);
  close(impl_->fds[1]);
}

void IgnoreBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

}  // namespace tna::platform
