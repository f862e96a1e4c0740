#include <windows.h>

#include <string>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

struct Found {
  DWORD pid;
  HWND window = nullptr;
};

// The child's own top-level window (not the input-method window every GUI thread gets).
BOOL CALLBACK FindWindowOf(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[64] = {};
  GetClassNameW(window, cls, 64);
  if (pid != found->pid || std::wstring(cls) == L"IME") return TRUE;
  found->window = window;
  return FALSE;
}

// A program holding StopSignals, started with no console window, as the logon task starts
// the agent: the requests that reach a program without a console stop it, and it leaves
// through its normal path (status 42) rather than being ended.
TEST(WindowsStopSignals, WindowRequestsStopAProgramWithoutConsole) {
  struct Case {
    const char* name;
    bool session_end;  // else a close request, as taskkill without /F sends
  } cases[] = {{"close request", false}, {"session end", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = std::wstring(L"\"") + self + L"\" --child stop-signals";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                               nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    Found found{pi.dwProcessId};
    for (int i = 0; i < 300 && !found.window; ++i) {
      Sleep(100);
      EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&found));
    }
    ASSERT_NE(found.window, nullptr) << "no window to receive requests";
    EXPECT_FALSE(IsWindowVisible(found.window));

    if (c.session_end) {
      DWORD_PTR allow = 0;
      EXPECT_TRUE(
          SendMessageTimeoutW(found.window, WM_QUERYENDSESSION, 0, 0, SMTO_BLOCK, 30000, &allow));
      EXPECT_NE(allow, 0u) << "the program holds the session up";
      // Answered only once the program has wound down: then the session may end it.
      DWORD_PTR ignored = 0;
      EXPECT_TRUE(
          SendMessageTimeoutW(found.window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 60000, &ignored));
    } else {
      PostMessageW(found.window, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 42u);
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
  }
}

}  // namespace
}  // namespace tna::platform
