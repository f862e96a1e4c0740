#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <tuple>

#include "platform/signals/signals.h"
#include "platform/text/text_posix.h"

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
  base::Error error;
};

StopSignals::StopSignals(base::Context ctx) : impl_(std::make_unique<Impl>()) {
  if (pipe2(impl_->fds, O_CLOEXEC) != 0) {
    impl_->error = base::Error("stop signals: pipe: " + ErrnoText(errno));
    return;
  }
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
  for (auto [sig, old, name] : {std::tuple{SIGINT, &impl_->old_int, "SIGINT"},
                                std::tuple{SIGTERM, &impl_->old_term, "SIGTERM"}}) {
    if (sigaction(sig, &sa, old) != 0 && !impl_->error)
      impl_->error =
          base::Error(std::string("stop signals: sigaction ") + name + ": " + ErrnoText(errno));
  }
}

const base::Error& StopSignals::error() const { return impl_->error; }

StopSignals::~StopSignals() {
  if (impl_->fds[0] < 0) return;
  // A handler that cannot be put back stays harmless: it writes to no descriptor once
  // g_pipe_write is reset below.
  (void)sigaction(SIGINT, &impl_->old_int, nullptr);
  (void)sigaction(SIGTERM, &impl_->old_term, nullptr);
  char q = 'q';
  [[maybe_unused]] ssize_t n = write(impl_->fds[1], &q, 1);
  impl_->waiter.join();
  g_pipe_write = -1;
  close(impl_->fds[0]);
  close(impl_->fds[1]);
}

base::Error IgnoreBrokenPipes() {
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR)
    return base::Error("ignore SIGPIPE: " + ErrnoText(errno));
  return base::Error();
}

}  // namespace tna::platform
