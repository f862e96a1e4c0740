// Console control events: Ctrl+C and Ctrl+Break stand for the interrupt signal, console
// close, logoff and shutdown for termination. The system calls the handler on a thread of its
// own.
#include <windows.h>

#include <mutex>
#include <optional>

#include "platform/signals.h"

namespace tna::platform {

namespace {
std::mutex g_mu;
std::optional<base::Context> g_ctx;

BOOL WINAPI OnControl(DWORD event) {
  {
    std::lock_guard lock(g_mu);
    if (!g_ctx) return FALSE;
    g_ctx->Cancel();  // later events find it cancelled already
  }
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      // The process ends when this returns: hold on so the program can wind down until it
      // exits or the system's own time limit ends it.
      Sleep(INFINITE);
      return TRUE;
  }
}
}  // namespace

struct StopSignals::Impl {
  bool installed = false;
};

StopSignals::StopSignals(base::Context ctx) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(g_mu);
    g_ctx = std::move(ctx);
  }
  impl_->installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
}

StopSignals::~StopSignals() {
  if (impl_->installed) SetConsoleCtrlHandler(OnControl, FALSE);
  std::lock_guard lock(g_mu);
  g_ctx.reset();
}

// Windows has no broken-pipe signal: such writes already fail with an error.
void IgnoreBrokenPipes() {}

}  // namespace tna::platform
