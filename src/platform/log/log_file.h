#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/fs.h"

namespace tna::platform {

// A log file of bounded size in two generations: lines are appended to `path`; a line that
// would take it past `limit` bytes first moves it to `path` + ".1" (replacing the older one)
// and starts it anew, so the two together never hold much more than twice the limit. The
// folder is created when the first line comes. Write errors are dropped, and the file is
// opened again at the next line. Not safe for concurrent use.
class LogFile {
 public:
  LogFile(std::string path, uint64_t limit);

  void Write(std::string_view line);

 private:
  bool Open();
  void Rotate();

  std::string path_;
  uint64_t limit_;
  std::optional<File> file_;
  uint64_t size_ = 0;
};

}  // namespace tna::platform
