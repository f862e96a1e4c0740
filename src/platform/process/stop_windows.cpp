// Stopping the programs of one folder: a process snapshot picks them by executable name, path,
// user and session; a close request goes to their windows as taskkill sends it; after the wait
// the ones left are terminated.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <memory>

#include "platform/fs/fs.h"
#include "platform/process/stop_windows.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

bool SameText(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user account of a process's token; empty when it cannot be read.
std::vector<char> TokenUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, ::TokenUser, nullptr, 0, &size);
  std::vector<char> buf(size);
  if (size == 0 || !GetTokenInformation(token, ::TokenUser, buf.data(), size, &size)) return {};
  return buf;
}

bool SameUser(const std::vector<char>& a, const std::vector<char>& b) {
  if (a.empty() || b.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != 0;
}

std::wstring ImagePath(HANDLE process) {
  std::wstring buf(32768, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!QueryFullProcessImageNameW(process, 0, buf.data(), &n)) return {};
  buf.resize(n);
  return buf;
}

struct Target {
  DWORD pid;
  Handle process;
};

BOOL CALLBACK CloseWindowsOf(HWND window, LPARAM param) {
  const auto& targets = *reinterpret_cast<const std::vector<Target>*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  for (const auto& t : targets)
    if (t.pid == pid) PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

base::Expected<StopOutcome> StopProgramsIn(const std::string& folder,
                                           const std::vector<std::string>& names,
                                           std::chrono::milliseconds wait) {
  // Both sides cleaned the same way, so "C:\a\" and "c:/A" name one folder.
  const std::wstring dir = win::Wide(JoinPath(folder, ""));
  std::vector<std::wstring> wanted;
  for (const auto& n : names) wanted.push_back(win::Wide(n));
  const std::vector<char> me = TokenUser(GetCurrentProcess());
  if (me.empty())
    return base::Fail("stop programs: own account: " + win::ErrorText(GetLastError()));
  DWORD my_session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &my_session);

  Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (snapshot.get() == INVALID_HANDLE_VALUE)
    return base::Fail("stop programs: process list: " + win::ErrorText(GetLastError()));
  std::vector<Target> targets;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    if (std::none_of(wanted.begin(), wanted.end(),
                     [&](const std::wstring& n) { return SameText(n, entry.szExeFile); }))
      continue;
    DWORD session = 0;
    if (!ProcessIdToSessionId(entry.th32ProcessID, &session) || session != my_session) continue;
    // A process this account may not query or end is not its own.
    Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                               FALSE, entry.th32ProcessID));
    if (!process) continue;
    const std::wstring image = ImagePath(process.get());
    const std::wstring image_dir = win::Wide(DirName(win::Narrow(image)));
    if (image.empty() || !SameText(image_dir, dir)) continue;
    if (!SameUser(TokenUser(process.get()), me)) continue;
    targets.push_back({entry.th32ProcessID, std::move(process)});
  }

  StopOutcome outcome;
  outcome.asked = static_cast<int>(targets.size());
  if (targets.empty()) return outcome;
  EnumWindows(CloseWindowsOf, reinterpret_cast<LPARAM>(&targets));

  const auto end = std::chrono::steady_clock::now() + wait;
  for (auto& t : targets) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    DWORD ms = static_cast<DWORD>(std::max<long long>(0, left.count()));
    if (WaitForSingleObject(t.process.get(), ms) == WAIT_OBJECT_0) continue;
    ++outcome.forced;
    TerminateProcess(t.process.get(), 1);
    // The files are free only once it has gone.
    WaitForSingleObject(t.process.get(), 10000);
  }
  return outcome;
}

}  // namespace tna::platform
