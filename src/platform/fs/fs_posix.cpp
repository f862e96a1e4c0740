#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/text/text_posix.h"

namespace tna::platform {

namespace {

base::Error PathError(std::string_view op, const std::string& path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += ErrnoText(err);
  return base::Error(std::move(text));
}

base::Error ClosedError(std::string_view op, const std::string& path) {
  return base::Error(std::string(op) + " " + path + ": file already closed");
}

// Lexical clean-up: repeated and trailing slashes, "." and resolvable ".." dropped; "" is ".".
std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '/') out.pop_back();
        if (out.size() > dotdot && out.back() == '/') out.pop_back();
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && path[r] != '/'; ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

int OpenRetry(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool IsDir(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 && S_ISDIR(st.st_mode);
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp s;
  s.device = static_cast<uint64_t>(st.st_dev);
  s.file = static_cast<uint64_t>(st.st_ino);
  s.size = static_cast<uint64_t>(st.st_size);
  s.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.changed_ns = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  return s;
}

}  // namespace

base::Expected<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    base::Error e = PathError("stat", path, err);
    if (err == ENOENT) e = base::Error(e.text(), base::ErrorKind::kNotFound);
    return base::Fail(std::move(e));
  }
  return StampFrom(st);
}

base::Error MkdirAll(const std::string& dir, unsigned mode) {
  if (dir.empty() || dir == ".") return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, ENOTDIR);
  }

  // Parents first, then this element.
  size_t i = dir.size();
  while (i > 0 && dir[i - 1] == '/') --i;
  size_t j = i;
  while (j > 0 && dir[j - 1] != '/') --j;
  if (j > 1) {
    if (base::Error err = MkdirAll(dir.substr(0, j - 1), mode)) return err;
  }

  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    int err = errno;
    // "a/." or a directory made meanwhile by someone else.
    if (IsDir(dir, false)) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return Clean(std::string_view(path).substr(0, slash + 1));
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() && name.empty()) return "";
  if (dir.empty()) return Clean(name);
  if (name.empty()) return Clean(dir);
  return Clean(dir + "/" + name);
}

base::Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return {};
}

base::Error RemoveAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return PathError("remove", path, errno);
  }
  // A link to a folder is removed itself, never followed.
  if (!S_ISDIR(st.st_mode)) return RemoveFile(path);
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return PathError("open", path, errno);
  base::Error err;
  while (!err) {
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    err = RemoveAll(JoinPath(path, name));
  }
  ::closedir(dir);
  if (err) return err;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return PathError("remove", path, errno);
  return {};
}

base::Error Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return base::Error("rename " + from + " " + to + ": " + ErrnoText(errno));
  }
  return {};
}

base::Error SyncDir(const std::string& dir) {
  const std::string& path = dir.empty() ? std::string(".") : dir;
  int fd = OpenRetry(path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return PathError("open", path, errno);
  base::Error err;
  if (::fsync(fd) != 0) err = PathError("sync", path, errno);
  ::close(fd);
  return err;
}

base::Expected<File> File::Open(const std::string& path, Mode mode, unsigned perm) {
  int flags = 0;
  switch (mode) {
    case Mode::kRead:
      flags = O_RDONLY;
      break;
    case Mode::kAppend:
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    case Mode::kTruncate:
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd = OpenRetry(path.c_str(), flags, static_cast<mode_t>(perm & 07777));
  if (fd < 0) {
    int err = errno;
    base::Error e = PathError("open", path, err);
    if (mode == Mode::kRead && err == ENOENT) e = base::Error(e.text(), base::ErrorKind::kNotFound);
    return base::Fail(std::move(e));
  }
  return File(fd, path);
}

File::File(File&& o) noexcept : handle_(std::exchange(o.handle_, -1)), path_(std::move(o.path_)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(o.handle_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

base::Expected<size_t> File::Read(char* buf, size_t n) {
  if (handle_ < 0) return base::Fail(ClosedError("read", path_));
  ssize_t got;
  do {
    got = ::read(static_cast<int>(handle_), buf, n);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return base::Fail(PathError("read", path_, errno));
  return static_cast<size_t>(got);
}

base::Expected<size_t> File::ReadAt(char* buf, size_t n, uint64_t offset) {
  if (handle_ < 0) return base::Fail(ClosedError("read", path_));
  ssize_t got;
  do {
    got = ::pread(static_cast<int>(handle_), buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return base::Fail(PathError("read", path_, errno));
  return static_cast<size_t>(got);
}

base::Expected<uint64_t> File::Size() {
  if (handle_ < 0) return base::Fail(ClosedError("stat", path_));
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0)
    return base::Fail(PathError("stat", path_, errno));
  return static_cast<uint64_t>(st.st_size);
}

base::Expected<FileStamp> File::Stamp() {
  if (handle_ < 0) return base::Fail(ClosedError("stat", path_));
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0)
    return base::Fail(PathError("stat", path_, errno));
  return StampFrom(st);
}

base::Error File::Write(std::string_view data) {
  if (handle_ < 0) return ClosedError("write", path_);
  // A short write (full disk, signal) continues where it stopped.
  while (!data.empty()) {
    ssize_t put = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return {};
}

base::Error File::Sync() {
  if (handle_ < 0) return ClosedError("sync", path_);
  if (::fsync(static_cast<int>(handle_)) != 0) return PathError("sync", path_, errno);
  return {};
}

base::Error File::Close() {
  if (handle_ < 0) return ClosedError("close", path_);
  // Never retried: on Linux the descriptor is gone even when close reports EINTR.
  int rc = ::close(static_cast<int>(std::exchange(handle_, -1)));
  if (rc != 0) return PathError("close", path_, errno);
  return {};
}

}  // namespace tna::platform
