// Stop requests on Windows. Console control events: Ctrl+C and Ctrl+Break stand for the
// interrupt signal, console close, logoff and shutdown for termination; the system calls the
// handler on a thread of its own. A process that loads user32 (this one does) gets no logoff
// or shutdown event from its console, and one without a console gets none at all: a hidden
// top-level window hears the session end instead (message-only windows are not told), and a
// close request (taskkill without /F) on it counts as an interrupt.
#include <windows.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/signals/signals.h"

namespace tna::platform {

namespace {

constexpr UINT kQuit = WM_APP;  // from the destructor: the window goes away

std::mutex g_mu;
std::optional<base::Context> g_ctx;
// Set when the subscription is released: a session end held open may return.
HANDLE g_released = nullptr;

void Cancel() {
  std::lock_guard lock(g_mu);
  if (g_ctx) g_ctx->Cancel();  // later requests find it cancelled already
}

BOOL WINAPI OnControl(DWORD event) {
  {
    std::lock_guard lock(g_mu);
    if (!g_ctx) return FALSE;
    g_ctx->Cancel();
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

LRESULT CALLBACK OnMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wparam) {
        // The process may be ended as soon as this returns: let the program wind down first.
        Cancel();
        WaitForSingleObject(g_released, INFINITE);
      }
      return 0;
    case WM_CLOSE:
      Cancel();
      return 0;
    case kQuit:
      DestroyWindow(window);
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Runs the hidden window's message loop; hands over the window, or null when there is none.
void WindowLoop(std::promise<HWND> made) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = OnMessage;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TresnelNetworkAgentStop";
  RegisterClassW(&wc);  // fails harmlessly when an earlier subscription registered it
  // Never shown: no WS_VISIBLE, no size, no taskbar button.
  HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, wc.hInstance, nullptr);
  made.set_value(window);
  if (!window) return;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

}  // namespace

struct StopSignals::Impl {
  bool installed = false;
  std::thread window_thread;
  HWND window = nullptr;
  base::Error error;
};

StopSignals::StopSignals(base::Context ctx) : impl_(std::make_unique<Impl>()) {
  {
    std::lock_guard lock(g_mu);
    g_ctx = std::move(ctx);
    if (!g_released) g_released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_released);
  }
  impl_->installed = SetConsoleCtrlHandler(OnControl, TRUE) != 0;
  std::promise<HWND> made;
  std::future<HWND> window = made.get_future();
  impl_->window_thread = std::thread(WindowLoop, std::move(made));
  impl_->window = window.get();
  // Either way alone is enough to hear a stop request in some sessions; without both none
  // is heard.
  if (!impl_->installed && !impl_->window)
    impl_->error = base::Error("stop signals: neither a console handler nor a window was set up");
}

const base::Error& StopSignals::error() const { return impl_->error; }

StopSignals::~StopSignals() {
  if (impl_->installed) SetConsoleCtrlHandler(OnControl, FALSE);
  SetEvent(g_released);
  if (impl_->window) PostMessageW(impl_->window, kQuit, 0, 0);
  impl_->window_thread.join();
  std::lock_guard lock(g_mu);
  g_ctx.reset();
}

// Windows has no broken-pipe signal: such writes already fail with an error.
base::Error IgnoreBrokenPipes() { return base::Error(); }

}  // namespace tna::platform
