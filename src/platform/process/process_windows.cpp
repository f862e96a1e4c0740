// Child processes on Windows: CreateProcessW with a command line quoted for the C runtime's
// argument parser, output read through an overlapped pipe so the wait also sees the process
// ending and cancellation, and only the intended handles inherited.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "base/strings.h"
#include "platform/process/process.h"
#include "platform/process/process_sys.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

using Clock = base::Context::Clock;

base::Error ExecError(const std::string& name, const std::string& why) {
  return base::Error("exec: " + base::QuoteText(name) + ": " + why);
}

// Closes the handle on scope exit.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE v) : h(v == INVALID_HANDLE_VALUE ? nullptr : v) {}
  Handle(const Handle&) = delete;
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Reset();
      h = std::exchange(o.h, nullptr);
    }
    return *this;
  }
  ~Handle() { Reset(); }
  void Reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

std::string Getenv(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(name, buf.data(), n);
  buf.resize(n);
  return win::Narrow(buf);
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

bool IsAbs(const std::string& p) {
  if (p.size() >= 3 && p[1] == ':' && IsSep(p[2])) return true;
  return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]);
}

// The executable extensions, lower-case with their dot.
std::vector<std::string> Extensions() {
  std::string env = base::ToLowerASCII(Getenv(L"PATHEXT"));
  std::vector<std::string> exts;
  size_t start = 0;
  while (start <= env.size()) {
    size_t semi = env.find(';', start);
    std::string e = env.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    if (!e.empty()) exts.push_back(e[0] == '.' ? e : "." + e);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// "" when `file` is an existing file, else why not.
std::string CheckFile(const std::string& file) {
  DWORD a = GetFileAttributesW(win::Wide(file).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return "file does not exist";
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "permission denied";
  return {};
}

bool HasExtension(const std::string& file) {
  size_t i = file.find_last_of(":\\/.");
  return i != std::string::npos && file[i] == '.';
}

// `file` as it stands when it already names an executable extension, else with each
// extension in turn.
base::Expected<std::string> FindExecutable(const std::string& file,
                                           const std::vector<std::string>& exts) {
  std::string why = "file does not exist";
  if (HasExtension(file)) {
    why = CheckFile(file);
    if (why.empty()) return file;
  }
  for (const auto& e : exts) {
    if (CheckFile(file + e).empty()) return file + e;
  }
  return base::Fail(why);
}

// One argument quoted so the C runtime's parser gives it back unchanged.
void AppendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\"\\") == std::wstring::npos) {
    line += arg;
    return;
  }
  if (arg.find_first_of(L"\"\\") == std::wstring::npos) {
    line += L'"' + arg + L'"';
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"')
      line.append(slashes * 2 + 1, L'\\');
    else
      line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name is parsed by other rules: quotes only, no escapes (paths hold no quotes).
  std::wstring line = win::Wide(program);
  if (line.empty() || line.find_first_of(L" \t") != std::wstring::npos) line = L'"' + line + L'"';
  for (const auto& a : args) AppendArg(line, win::Wide(a));
  return line;
}

HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                     nullptr);
}

// The name part of an environment entry. Entries such as "=C:=C:\dir" begin with "=".
std::wstring_view EntryName(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

// Orders names as Windows compares them: without regard to case.
int CompareNames(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) -
         CSTR_EQUAL;
}

// This process's environment block with the NAME=value entries of `extra` replacing or added
// to it, sorted by name as CreateProcessW expects; empty when `extra` is.
std::wstring EnvironmentBlock(const std::vector<std::string>& extra) {
  if (extra.empty()) return {};
  std::vector<std::wstring> entries;
  for (const auto& e : extra) entries.push_back(win::Wide(e));
  const size_t added = entries.size();
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    for (const wchar_t* p = inherited; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const bool replaced = std::any_of(entries.begin(), entries.begin() + added, [&](auto& x) {
        return CompareNames(EntryName(x), EntryName(entry)) == 0;
      });
      if (!replaced) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(inherited);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareNames(EntryName(a), EntryName(b)) < 0;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Starts the process with exactly these standard handles inherited and nothing else, and the
// environment block `env` (this process's own when empty).
base::Expected<PROCESS_INFORMATION> Spawn(const std::string& path, const std::string& program,
                                          const std::vector<std::string>& args, HANDLE in,
                                          HANDLE out, HANDLE err, DWORD flags,
                                          const STARTUPINFOW& base, const std::string& dir,
                                          std::wstring env = {}) {
  std::vector<HANDLE> inherit;
  for (HANDLE h : {in, out, err})
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return base::Fail("fork/exec " + path + ": " + win::ErrorText(GetLastError()));
  }
  UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                            inherit.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo = base;
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;

  std::wstring app = win::Wide(path);
  std::wstring line = CommandLine(program, args);
  std::wstring wdir = win::Wide(dir);
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                           flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                           env.empty() ? nullptr : env.data(), dir.empty() ? nullptr : wdir.c_str(),
                           &si.StartupInfo, &pi);
  DWORD code = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return base::Fail("fork/exec " + path + ": " + win::ErrorText(code));
  return pi;
}

// An inbound pipe whose read end is overlapped (never inherited) and whose write end is
// inheritable.
base::Error MakePipe(Handle& read_end, Handle& write_end) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\tna-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(GetTickCount64()) + L"-" +
                      std::to_wstring(counter.fetch_add(1));
  read_end = Handle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr));
  if (!read_end) return base::Error("pipe: " + win::ErrorText(GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  write_end = Handle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end) return base::Error("pipe: " + win::ErrorText(GetLastError()));
  return {};
}

DWORD WaitMillis(Clock::time_point end) {
  if (end == Clock::time_point::max()) return INFINITE;
  auto now = Clock::now();
  if (now >= end) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  return static_cast<DWORD>(std::min<long long>(ms, 0x7fffffff));
}

// Reads the pipe with one overlapped read at a time, keeping the first `max` bytes.
class Reader {
 public:
  Reader(HANDLE pipe, std::string& out, size_t max) : pipe_(pipe), out_(out), max_(max) {
    ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Reader() {
    if (pending_) {
      CancelIoEx(pipe_, &ov_);
      DWORD got = 0;
      GetOverlappedResult(pipe_, &ov_, &got, TRUE);
    }
    if (ov_.hEvent) CloseHandle(ov_.hEvent);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool open() const { return open_; }
  HANDLE event() const { return ov_.hEvent; }

  // Makes sure a read is waiting, unless the pipe has ended.
  void Start() {
    if (!open_ || pending_) return;
    ResetEvent(ov_.hEvent);
    if (::ReadFile(pipe_, buf_, sizeof buf_, nullptr, &ov_) || GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
    } else {
      open_ = false;
    }
  }

  // Takes a finished read; false when it has not finished yet.
  bool Complete() {
    if (!pending_) return true;
    DWORD got = 0;
    if (!GetOverlappedResult(pipe_, &ov_, &got, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
      pending_ = false;
      open_ = false;  // broken pipe: every writer has gone
      return true;
    }
    pending_ = false;
    size_t keep = std::min<size_t>(got, max_ - std::min(max_, out_.size()));
    out_.append(buf_, keep);
    return true;
  }

 private:
  HANDLE pipe_;
  std::string& out_;
  size_t max_;
  OVERLAPPED ov_{};
  char buf_[16384];
  bool open_ = true;
  bool pending_ = false;
};

}  // namespace

base::Expected<std::string> LookPath(const std::string& name) {
  const auto exts = Extensions();
  if (name.find_first_of(":\\/") != std::string::npos) {
    auto found = FindExecutable(name, exts);
    if (found) return found;
    return base::Fail(ExecError(name, found.error().text()));
  }
  // The current folder is not searched: a program dropped there must not shadow a system one.
  const std::string path = Getenv(L"PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t semi = path.find(';', start);
    std::string dir =
        path.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    if (!dir.empty()) {
      std::string candidate = IsSep(dir.back()) ? dir + name : dir + "\\" + name;
      if (auto found = FindExecutable(candidate, exts)) {
        if (!IsAbs(*found))
          return base::Fail(
              ExecError(name, "cannot run executable found relative to current directory"));
        return found;
      }
    }
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return base::Fail(ExecError(name, "executable file not found in %PATH%"));
}

}  // namespace tna::platform

namespace tna::platform::processsys {

Ended RunFound(const base::Context& ctx, const std::string& path, const std::string& program,
               const std::vector<std::string>& args, OutputMode mode,
               std::chrono::nanoseconds limit, size_t max_output,
               const std::vector<std::string>& env, std::string& output) {
  Handle out_r, out_w;
  if (base::Error err = MakePipe(out_r, out_w)) return {err};
  Handle in(OpenNul(GENERIC_READ));
  Handle err_nul;
  if (mode == OutputMode::kStdoutOnly) err_nul = Handle(OpenNul(GENERIC_WRITE));
  if (!in || (mode == OutputMode::kStdoutOnly && !err_nul))
    return {base::Error("open NUL: " + win::ErrorText(GetLastError()))};

  STARTUPINFOW base{};
  auto pi = Spawn(path, program, args, in.h, out_w.h, err_nul ? err_nul.h : out_w.h, 0, base, "",
                  EnvironmentBlock(env));
  // Only the child holds the write end now, so the pipe ends when it does.
  out_w.Reset();
  in.Reset();
  err_nul.Reset();
  if (!pi) return {pi.error()};
  Handle process(pi->hProcess);
  CloseHandle(pi->hThread);

  const Clock::time_point end = EndOf(ctx, limit);

  Handle cancel(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Reader reader(out_r.h, output, max_output);
  bool exited = false;
  {
    auto wake = ctx.OnCancel([h = cancel.h] { SetEvent(h); });
    for (;;) {
      reader.Start();
      HANDLE waits[3];
      DWORD n = 0;
      const bool reading = reader.open();
      if (reading) waits[n++] = reader.event();
      waits[n++] = process.h;
      waits[n++] = cancel.h;
      DWORD r = WaitForMultipleObjects(n, waits, FALSE, WaitMillis(end));
      if (reading && r == WAIT_OBJECT_0) {
        reader.Complete();
        continue;
      }
      if (r == WAIT_OBJECT_0 + (reading ? 1 : 0)) {
        exited = true;
        break;
      }
      if (r == WAIT_FAILED || ctx.Done() || Clock::now() >= end) break;
    }
  }

  bool killed = false;
  if (!exited) {
    TerminateProcess(process.h, 1);
    killed = true;
    WaitForSingleObject(process.h, INFINITE);
  }
  // What the child wrote before it ended is still in the pipe. A grandchild that kept the
  // write end open is not waited for beyond a short grace.
  while (reader.open()) {
    reader.Start();
    if (!reader.open()) break;
    if (WaitForSingleObject(reader.event(), 100) != WAIT_OBJECT_0) break;
    reader.Complete();
  }

  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  if (code != 0) return {base::Error("exit status " + std::to_string(code)), killed};
  return {base::Error(), killed};
}

}  // namespace tna::platform::processsys

namespace tna::platform {

base::Error StartDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir) {
  auto path = LookPath(program);
  if (!path) return path.error();
  Handle in(OpenNul(GENERIC_READ)), out(OpenNul(GENERIC_WRITE));
  if (!in || !out) return base::Error("open NUL: " + win::ErrorText(GetLastError()));
  STARTUPINFOW base{};
  base.dwFlags = STARTF_USESHOWWINDOW;
  base.wShowWindow = SW_HIDE;
  auto pi = Spawn(*path, program, args, in.h, out.h, out.h, CREATE_NO_WINDOW, base, dir);
  if (!pi) return pi.error();
  CloseHandle(pi->hThread);
  CloseHandle(pi->hProcess);
  return {};
}

base::Expected<int> RunWithoutWindow(const std::string& program,
                                     const std::vector<std::string>& args) {
  auto path = LookPath(program);
  if (!path) return base::Fail(path.error());
  Handle in(OpenNul(GENERIC_READ)), out(OpenNul(GENERIC_WRITE));
  if (!in || !out) return base::Fail("open NUL: " + win::ErrorText(GetLastError()));
  // Ending this process (the scheduler ending its task, a kill) ends the child through the
  // job; at the end of a session this process goes last, so the child is asked to stop
  // before the job can end it.
  SetProcessShutdownParameters(0x100, 0);
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits))
      job.Reset();
  }
  STARTUPINFOW base{};
  auto pi = Spawn(*path, program, args, in.h, out.h, out.h, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                  base, "");
  if (!pi) return base::Fail(pi.error());
  Handle process(pi->hProcess), thread(pi->hThread);
  // Fails where this process is in a job already and jobs cannot nest: the child then
  // belongs to that job alone.
  if (job) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  WaitForSingleObject(process.h, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process.h, &code);
  return static_cast<int>(code);
}

base::Expected<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return base::Fail("executable path: " + win::ErrorText(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return win::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tna::platform
