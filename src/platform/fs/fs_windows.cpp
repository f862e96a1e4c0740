// File system on Windows: UTF-8 paths handed to the wide API, both "\" and "/" accepted as
// separators, "\" written. Of the permission bits only the owner-write bit has an effect: a
// new file created without it gets the read-only attribute.
#include <windows.h>

#include <utility>

#include "platform/fs/fs.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

base::Error PathError(std::string_view op, const std::string& path, DWORD err) {
  return base::Error(std::string(op) + " " + path + ": " + win::ErrorText(err));
}

base::Error ClosedError(std::string_view op, const std::string& path) {
  return base::Error(std::string(op) + " " + path + ": file already closed");
}

// Length of the leading volume name: "C:" or "\\server\share".
size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() >= 5 && IsSep(path[0]) && IsSep(path[1]) && !IsSep(path[2]) && path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !IsSep(path[n])) ++n;  // server
    if (n + 1 < path.size() && !IsSep(path[n + 1])) {
      ++n;
      while (n < path.size() && !IsSep(path[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

// Lexical clean-up as a path join does it: repeated separators, "." and resolvable ".."
// dropped, "\" as the separator; "" is ".".
std::string Clean(std::string_view path) {
  const size_t vol_len = VolumeLength(path);
  std::string vol(path.substr(0, vol_len));
  for (char& c : vol) c = c == '/' ? '\\' : c;
  path.remove_prefix(vol_len);
  if (path.empty()) {
    if (vol_len > 2) return vol;  // a UNC share
    return vol + ".";
  }
  const bool rooted = IsSep(path[0]);
  const size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSep(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSep(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && r + 1 < n && path[r + 1] == '.' &&
               (r + 2 == n || IsSep(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      for (; r < n && !IsSep(path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  return vol + out;
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(win::Wide(path).c_str()); }

bool IsDir(const std::string& path) {
  DWORD a = Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

int64_t Nanoseconds(LARGE_INTEGER t) { return t.QuadPart * 100; }
int64_t Nanoseconds(FILETIME t) {
  return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 100;
}

// The stamp of an open handle; 0 with the stamp filled, or the Win32 error.
DWORD StampOfHandle(HANDLE h, FileStamp& out) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return GetLastError();
  out.device = info.dwVolumeSerialNumber;
  out.file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  out.modified_ns = Nanoseconds(info.ftLastWriteTime);
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
    out.changed_ns = Nanoseconds(basic.ChangeTime);
  return 0;
}

}  // namespace

base::Expected<FileStamp> StampOf(const std::string& path) {
  // Reading the attributes keeps nobody else out.
  HANDLE h = CreateFileW(win::Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    base::Error e = PathError("stat", path, err);
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      e = base::Error(e.text(), base::ErrorKind::kNotFound);
    return base::Fail(std::move(e));
  }
  FileStamp stamp;
  DWORD err = StampOfHandle(h, stamp);
  CloseHandle(h);
  if (err != 0) return base::Fail(PathError("stat", path, err));
  return stamp;
}

base::Error MkdirAll(const std::string& dir, unsigned) {
  if (dir.empty() || dir == ".") return {};
  if (DWORD a = Attributes(dir); a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return base::Error("mkdir " + dir + ": not a directory");
  }

  // Parents first, then this element; "C:" as a parent means the drive's root.
  size_t i = dir.size();
  while (i > 0 && IsSep(dir[i - 1])) --i;
  size_t j = i;
  while (j > 0 && !IsSep(dir[j - 1])) --j;
  if (j > 1) {
    std::string parent = dir.substr(0, j - 1);
    if (parent.size() == 2 && parent[1] == ':') parent += '\\';
    if (base::Error err = MkdirAll(parent, 0)) return err;
  }

  if (!CreateDirectoryW(win::Wide(dir).c_str(), nullptr)) {
    DWORD err = GetLastError();
    // A directory made meanwhile by someone else, or "a\.".
    if (IsDir(dir)) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

std::string DirName(const std::string& path) {
  const size_t vol_len = VolumeLength(path);
  size_t i = path.size();
  while (i > vol_len && !IsSep(path[i - 1])) --i;
  std::string dir = Clean(std::string_view(path).substr(vol_len, i - vol_len));
  if (dir == "." && vol_len > 2) return path.substr(0, vol_len);
  return path.substr(0, vol_len) + dir;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return Clean(name);
  if (name.empty()) return Clean(dir);
  // "C:" joined with "x" stays relative to that drive's current folder.
  if (dir.size() == 2 && dir[1] == ':') return Clean(dir + name);
  return Clean(dir + "\\" + name);
}

base::Error RemoveFile(const std::string& path) {
  if (!DeleteFileW(win::Wide(path).c_str())) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return PathError("remove", path, err);
  }
  return {};
}

base::Error RemoveAll(const std::string& path) {
  const DWORD a = Attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  // A link to a folder is removed itself, never followed.
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      if (!RemoveDirectoryW(win::Wide(path).c_str()))
        return PathError("remove", path, GetLastError());
      return {};
    }
    return RemoveFile(path);
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(win::Wide(JoinPath(path, "*")).c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    base::Error err;
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      err = RemoveAll(JoinPath(path, win::Narrow(name)));
    } while (!err && FindNextFileW(find, &entry));
    FindClose(find);
    if (err) return err;
  }
  if (!RemoveDirectoryW(win::Wide(path).c_str())) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return PathError("remove", path, err);
  }
  return {};
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (!MoveFileExW(win::Wide(from).c_str(), win::Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return base::Error("rename " + from + " " + to + ": " + win::ErrorText(GetLastError()));
  }
  return {};
}

// Windows keeps directory entries durable with the file's own flush; nothing to do here.
base::Error SyncDir(const std::string&) { return {}; }

base::Expected<File> File::Open(const std::string& path, Mode mode, unsigned perm) {
  DWORD access = 0, disposition = 0;
  switch (mode) {
    case Mode::kRead:
      access = GENERIC_READ;
      disposition = OPEN_EXISTING;
      break;
    case Mode::kAppend:
      // Reading the attributes lets Stamp work on a writer too.
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
      disposition = OPEN_ALWAYS;
      break;
    case Mode::kTruncate:
      access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
      disposition = CREATE_ALWAYS;
      break;
  }
  DWORD attrs = FILE_ATTRIBUTE_NORMAL;
  if (mode != Mode::kRead && (perm & 0200) == 0) attrs = FILE_ATTRIBUTE_READONLY;
  // Readers and writers elsewhere may share the file, and it may be renamed over while open.
  HANDLE h = CreateFileW(win::Wide(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    base::Error e = PathError("open", path, err);
    if (mode == Mode::kRead && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) {
      e = base::Error(e.text(), base::ErrorKind::kNotFound);
    }
    return base::Fail(std::move(e));
  }
  return File(reinterpret_cast<intptr_t>(h), path);
}

File::File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

base::Expected<size_t> File::Read(char* buf, size_t n) {
  if (handle_ == -1) return base::Fail(ClosedError("read", path_));
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(AsHandle(handle_), buf, want, &got, nullptr)) {
    DWORD err = GetLastError();
    if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
    return base::Fail(PathError("read", path_, err));
  }
  return static_cast<size_t>(got);
}

base::Expected<size_t> File::ReadAt(char* buf, size_t n, uint64_t offset) {
  if (handle_ == -1) return base::Fail(ClosedError("read", path_));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
  if (!::ReadFile(AsHandle(handle_), buf, want, &got, &at)) {
    DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF) return size_t{0};
    return base::Fail(PathError("read", path_, err));
  }
  return static_cast<size_t>(got);
}

base::Expected<uint64_t> File::Size() {
  if (handle_ == -1) return base::Fail(ClosedError("stat", path_));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size))
    return base::Fail(PathError("stat", path_, GetLastError()));
  return static_cast<uint64_t>(size.QuadPart);
}

base::Expected<FileStamp> File::Stamp() {
  if (handle_ == -1) return base::Fail(ClosedError("stat", path_));
  FileStamp stamp;
  if (DWORD err = StampOfHandle(AsHandle(handle_), stamp); err != 0)
    return base::Fail(PathError("stat", path_, err));
  return stamp;
}

base::Error File::Write(std::string_view data) {
  if (handle_ == -1) return ClosedError("write", path_);
  while (!data.empty()) {
    DWORD chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
    DWORD put = 0;
    if (!::WriteFile(AsHandle(handle_), data.data(), chunk, &put, nullptr)) {
      return PathError("write", path_, GetLastError());
    }
    data.remove_prefix(put);
  }
  return {};
}

base::Error File::Sync() {
  if (handle_ == -1) return ClosedError("sync", path_);
  if (!FlushFileBuffers(AsHandle(handle_))) return PathError("sync", path_, GetLastError());
  return {};
}

base::Error File::Close() {
  if (handle_ == -1) return ClosedError("close", path_);
  if (!CloseHandle(AsHandle(std::exchange(handle_, -1))))
    return PathError("close", path_, GetLastError());
  return {};
}

}  // namespace tna::platform
