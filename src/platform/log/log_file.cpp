#include "platform/log/log_file.h"

#include <utility>

namespace tna::platform {

LogFile::LogFile(std::string path, uint64_t limit) : path_(std::move(path)), limit_(limit) {}

bool LogFile::Open() {
  if (file_) return true;
  if (MkdirAll(DirName(path_), 0755)) return false;
  auto file = File::Open(path_, File::Mode::kAppend, 0600);
  if (!file) return false;
  auto size = file->Size();
  if (!size) return false;
  file_ = std::move(*file);
  size_ = *size;
  return true;
}

void LogFile::Rotate() {
  file_.reset();
  if (Rename(path_, path_ + ".1")) {
    // The older generation cannot be replaced (held open without sharing, say): start this
    // one again rather than let it grow without end.
    auto file = File::Open(path_, File::Mode::kTruncate, 0600);
    if (file) {
      file_ = std::move(*file);
      size_ = 0;
    }
  }
}

void LogFile::Write(std::string_view line) {
  if (!Open()) return;
  if (size_ > 0 && size_ + line.size() > limit_) {
    Rotate();
    if (!Open()) return;
  }
  if (file_->Write(line)) {
    file_.reset();
    return;
  }
  size_ += line.size();
}

}  // namespace tna::platform
