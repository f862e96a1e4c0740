#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tna::platform {

// File-system operations with the platform's error texts, in the form
// "<op> <path>: <reason>" (for example "open data/x: permission denied").

// Creates `dir` and every missing parent with `mode`. An empty path or "." succeeds.
base::Error MkdirAll(const std::string& dir, unsigned mode);

// The directory part of `path` ("." when it has none), as a path join would clean it.
std::string DirName(const std::string& path);
// `dir` joined with `name` ("name" alone when dir is "" or ".").
std::string JoinPath(const std::string& dir, const std::string& name);

// Reads the whole file; an error of kind kNotFound when it does not exist.
base::Expected<std::string> ReadFile(const std::string& path);

// Creates or truncates `path` with `mode` and writes `data`.
base::Error WriteFile(const std::string& path, std::string_view data, unsigned mode);

// Removes `path`; a file that is already missing counts as success.
base::Error RemoveFile(const std::string& path);

// Removes `path` and, when it is a folder, everything in it; a missing path counts as success.
// Stops at the first entry that cannot be removed and names it.
base::Error RemoveAll(const std::string& path);

// Replaces `to` with `from` in one step.
base::Error Rename(const std::string& from, const std::string& to);

// Makes the entries of `dir` (a rename into it, a new file) durable on the storage device.
base::Error SyncDir(const std::string& dir);

// One state of a file: which file it is, its size and when it was last written and changed.
// A file replaced, resized or written gets a new stamp, except for a write that keeps the size
// within the file system's time granularity of the stamp before it.
struct FileStamp {
  uint64_t device = 0;
  uint64_t file = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`; an error of kind kNotFound when it does not exist.
base::Expected<FileStamp> StampOf(const std::string& path);

// An open file; closed by Close or the destructor (whose close error is lost).
class File {
 public:
  enum class Mode {
    kRead,      // read only; must exist
    kAppend,    // write only, created with the given mode when missing, appending
    kTruncate,  // write only, created with the given mode when missing, emptied
  };

  // Opening for reading a file that does not exist fails with kind kNotFound.
  static base::Expected<File> Open(const std::string& path, Mode mode, unsigned perm = 0);

  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Reads up to `n` bytes; 0 at the end of the file.
  base::Expected<size_t> Read(char* buf, size_t n);
  // Reads up to `n` bytes from `offset`; 0 at or past the end. Where Read continues afterwards
  // differs between systems.
  base::Expected<size_t> ReadAt(char* buf, size_t n, uint64_t offset);
  // The file's current size in bytes.
  base::Expected<uint64_t> Size();
  // The file's current stamp.
  base::Expected<FileStamp> Stamp();
  // Writes all of `data`, as one write call where the platform allows.
  base::Error Write(std::string_view data);
  // Flushes the file's data to the storage device.
  base::Error Sync();
  base::Error Close();

 private:
  explicit File(intptr_t h, std::string path) : handle_(h), path_(std::move(path)) {}
  intptr_t handle_ = -1;
  std::string path_;
};

}  // namespace tna::platform
