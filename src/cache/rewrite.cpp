#include "cache/rewrite.h"

#include "cache/cache_file.h"
#include "model/payload_encoder.h"

namespace tna::cache {

namespace {
constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0600;
// The twin is handed this much at a time.
constexpr size_t kWriteChunk = 64 * 1024;
}  // namespace

base::Error Rewrite::Open() {
  if (base::Error err = platform::MkdirAll(platform::DirName(path_), kDirMode)) return err;
  auto file = OpenCacheFile(path_ + ".tmp", platform::File::Mode::kTruncate, kFileMode);
  if (!file) return file.error();
  twin_ = std::move(*file);
  return {};
}

base::Error Rewrite::Flush() {
  base::Error err = twin_->Write(chunk_);
  chunk_.clear();
  return err;
}

template <class Append>
void Rewrite::Add(Append append) {
  ++kept_;
  if (error_) return;
  if (!twin_) error_ = Open();
  if (!error_) error_ = append();
  if (!error_) {
    chunk_.push_back('\n');
    if (chunk_.size() >= kWriteChunk) error_ = Flush();
  }
  if (error_) {
    chunk_.clear();
    twin_.reset();  // closed; its error is of no use
  }
}

void Rewrite::Keep(const model::Payload& payload) {
  Add([&] { return model::AppendPayload(chunk_, payload); });
}

void Rewrite::KeepLine(std::string_view line) {
  Add([&] {
    chunk_.append(line);
    return base::Error();
  });
}

void Rewrite::Discard() {
  chunk_.clear();
  twin_.reset();
  // Only a record kept can have begun the twin; one left behind anyway is harmless.
  if (kept_ > 0) (void)platform::RemoveFile(path_ + ".tmp");
}

base::Error Rewrite::Commit() {
  if (error_) return error_;
  if (kept_ == 0) return platform::RemoveFile(path_);
  if (base::Error err = Flush()) return err;
  // The twin must be on the device before it replaces the only copy of the backlog, and the
  // rename itself must be durable, or a power cut could leave an empty or missing cache.
  if (base::Error err = twin_->Sync()) return err;
  if (base::Error err = twin_->Close()) return err;
  if (base::Error err = platform::Rename(path_ + ".tmp", path_)) return err;
  return platform::SyncDir(platform::DirName(path_));
}

}  // namespace tna::cache
