// Test main. Also the child program of the process tests, and the Wine tests' stand-in for the
// task scheduler: with a first argument of "--child" it does what the next argument names and
// exits.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "platform/args/args.h"
#include "platform/log/console.h"
#include "platform/fs/fs.h"
#include "platform/heap/heap_count.h"
#include "platform/signals/signals.h"

namespace {

std::string Expand(const char* text) {
  std::string out(ExpandEnvironmentStringsA(text, nullptr, 0), '\0');
  out.resize(ExpandEnvironmentStringsA(text, out.data(), static_cast<DWORD>(out.size())));
  if (!out.empty()) out.pop_back();  // the count includes the terminating NUL
  return out;
}

// Starts a task's action as the scheduler does: variables expanded, the command line
// "<command> <arguments>", in the working directory or else the system folder, a console
// program in a console of its own; does not wait.
// The tests' paths are ASCII, so the narrow calls carry them unchanged.
int TaskStart(int argc, char** argv) {
  if (argc != 6) return 98;
  std::string line = Expand(argv[3]);
  std::string args = Expand(argv[4]);
  if (!args.empty()) line += " " + args;
  std::string dir = Expand(argv[5]);
  if (dir.empty()) {
    char system[MAX_PATH];
    dir.assign(system, GetSystemDirectoryA(system, MAX_PATH));
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The scheduler's service has no console to share: a console program gets one of its own.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                      dir.c_str(), &si, &pi)) {
    std::fprintf(stderr, "CreateProcess failed: error %lu\n", GetLastError());
    return 1;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return 0;
}

int Child(int argc, char** argv) {
  const char* what = argc > 2 ? argv[2] : "";
  if (std::strcmp(what, "args") == 0) {
    // Each argument as the C runtime parsed it, one per line.
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (std::strcmp(what, "streams") == 0) {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    std::fflush(stderr);
    return 0;
  }
  if (std::strcmp(what, "env") == 0) {
    // Each named variable as the child sees it, or "-" when it has none.
    for (int i = 3; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      std::printf("%s=%s\n", argv[i], value ? value : "-");
    }
    return 0;
  }
  if (std::strcmp(what, "task-start") == 0) return TaskStart(argc, argv);
  if (std::strcmp(what, "write-args") == 0) {
    // The arguments after the file name, one per line, from the wide command line.
    auto args = tna::platform::CommandLineArguments(argc, argv);
    std::string text;
    for (size_t i = 3; i < args.size(); ++i) text += args[i] + "\n";
    return tna::platform::WriteFile(args.at(2), text, 0644) ? 1 : 0;
  }
  if (std::strcmp(what, "shown") == 0) return tna::platform::StandardErrorShown() ? 10 : 11;
  if (std::strcmp(what, "shown-to") == 0 && argc > 3) {
    const char* seen = tna::platform::StandardErrorShown() ? "shown" : "unseen";
    return tna::platform::WriteFile(argv[3], seen, 0644) ? 1 : 0;
  }
  if (std::strcmp(what, "stop-signals") == 0) {
    // Waits for a stop request, then leaves through the normal path.
    auto ctx = tna::base::Context::Background().WithCancel();
    bool stopped = false;
    {
      tna::platform::StopSignals signals(ctx);
      stopped = ctx.SleepFor(std::chrono::seconds(60));
    }
    return stopped ? 42 : 3;
  }
  if (std::strcmp(what, "window") == 0) return GetConsoleWindow() ? 20 : 21;
  if (std::strcmp(what, "nested-window") == 0) {
    // What a console program run the ordinary way, as the agent runs ping, gets.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = std::wstring(L"\"") + self + L"\" --child window";
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
      return 98;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 97;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
  }
  if (std::strcmp(what, "exit") == 0) return argc > 3 ? std::atoi(argv[3]) : 0;
  if (std::strcmp(what, "sleep") == 0) {
    std::fputs("sleeping\n", stdout);
    std::fflush(stdout);
    Sleep(60'000);
    return 0;
  }
  return 99;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  tna::platform::CountHeapAllocations();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
