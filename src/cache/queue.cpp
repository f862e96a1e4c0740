#include "cache/queue.h"

#include <mutex>
#include <optional>

#include "cache/cache_file.h"
#include "cache/line_reader.h"
#include "cache/rewrite.h"
#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "platform/fs/fs.h"

namespace tna::cache {

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0600;

const char* const kNotAllSent = "some cached payloads could not be sent";
const char* const kTooLong = "payload too long for the cache";

// True when the file ends inside a line: a record cut short by a crash or a full disk.
bool EndsInsideLine(const std::string& path) {
  auto file = OpenCacheFile(path, platform::File::Mode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size || *size == 0) return false;
  char last = 0;
  auto n = file->ReadAt(&last, 1, *size - 1);
  return n && *n == 1 && last != '\n';
}

// A send that failed this way tells that no other record would get through now either.
bool EndsThePass(const base::Error& err) {
  switch (err.kind()) {
    case base::ErrorKind::kNoAnswer:
    case base::ErrorKind::kCanceled:
    case base::ErrorKind::kDeadlineExceeded:
      return true;
    default:
      return false;
  }
}

// The number of records a flush would find: lines that decode.
base::Expected<int64_t> CountRecords(const std::string& path) {
  auto lines = LineReader::Open(path);
  if (!lines) return base::Fail(lines.error());
  model::PayloadDecoder decoder;
  int64_t n = 0;
  for (;;) {
    auto line = lines->Next();
    if (!line) return base::Fail(line.error());
    if (line->empty()) return n;
    n += decoder.Decodes(*line);
  }
}

}  // namespace

struct Queue::Memo {
  std::mutex mu;
  std::optional<platform::FileStamp> stamp;
  int64_t records = 0;

  std::optional<int64_t> Lookup(const platform::FileStamp& now) {
    std::lock_guard lock(mu);
    if (stamp && *stamp == now) return records;
    return std::nullopt;
  }
  void Set(const platform::FileStamp& now, int64_t n) {
    std::lock_guard lock(mu);
    stamp = now;
    records = n;
  }
  void Forget() {
    std::lock_guard lock(mu);
    stamp.reset();
  }
};

Queue::Queue() : memo_(std::make_shared<Memo>()) {}
Queue::Queue(std::string path) : path_(std::move(path)), memo_(std::make_shared<Memo>()) {}

void Queue::Remember(int64_t records) const {
  if (auto stamp = platform::StampOf(path_)) {
    memo_->Set(*stamp, records);
  } else {
    memo_->Forget();
  }
}

base::Error Queue::Enqueue(const model::Payload& payload) const {
  if (path_.empty()) return base::Error("cache path is empty");
  if (base::Error err = platform::MkdirAll(platform::DirName(path_), kDirMode)) return err;
  // A device would swallow the record: /dev/null takes it and keeps nothing.
  auto file = OpenCacheFile(path_, platform::File::Mode::kAppend, kFileMode);
  if (!file) return file.error();
  std::string line;
  // A torn record would otherwise swallow this one: glued together, neither decodes.
  if (EndsInsideLine(path_)) line.push_back('\n');
  const size_t ending = line.size();
  if (base::Error err = model::AppendPayload(line, payload)) return err;
  // What could not be read back would never leave the cache.
  if (line.size() - ending > LineReader::kMaxLine) return base::Error(kTooLong);
  line.push_back('\n');

  // The depth grows by one when it was known before the write: an empty file, or the memo's.
  std::optional<int64_t> before;
  auto stamp = file->Stamp();
  if (stamp) before = stamp->size == 0 ? std::optional<int64_t>(0) : memo_->Lookup(*stamp);
  // One write of the whole record; the close error is of no use once the data is written.
  base::Error err = file->Write(line);
  auto after = file->Stamp();
  if (!err && before && after && after->device == stamp->device && after->file == stamp->file &&
      after->size == stamp->size + line.size()) {
    memo_->Set(*after, *before + 1);
  }
  return err;
}

int64_t Queue::Len() const {
  auto stamp = platform::StampOf(path_);
  if (!stamp) return 0;
  if (auto known = memo_->Lookup(*stamp)) return *known;
  auto n = CountRecords(path_);
  if (!n) return 0;
  // Remembered only for the file that was counted.
  if (auto again = platform::StampOf(path_); again && *again == *stamp) memo_->Set(*stamp, *n);
  return *n;
}

Queue::FlushResult Queue::Flush(const base::Context& ctx, const SendFn& send) const {
  auto lines = LineReader::Open(path_);
  if (!lines) return {0, lines.error()};
  model::PayloadDecoder decoder;
  Rewrite rewrite(path_);
  int64_t sent = 0;
  bool found = false;  // a record was read
  bool ended = false;  // a send ended the pass; the rest is only copied
  for (;;) {
    auto line = lines->Next();
    if (!line) {
      // The cache file is still whole: what was sent is sent again next time.
      rewrite.Discard();
      return {sent, line.error()};
    }
    if (line->empty()) break;
    if (ended) {
      if (decoder.Decodes(*line)) rewrite.KeepLine(*line);
      continue;
    }
    auto payload = decoder.Decode(*line);
    if (!payload) continue;
    found = true;
    base::Error err = send(ctx, *payload);
    if (!err) {
      ++sent;
      continue;
    }
    const bool ends = EndsThePass(err);
    // Nothing went out: the file already holds every record that stays, in order.
    if (ends && sent == 0) {
      rewrite.Discard();
      return {0, base::Error(kNotAllSent)};
    }
    rewrite.Keep(*payload);
    ended = ends;
  }
  // A file without a readable record is left as it is.
  if (!found) return {0, base::Error()};
  if (base::Error err = rewrite.Commit()) return {sent, err};
  if (rewrite.kept() > 0) {
    Remember(rewrite.kept());
    return {sent, base::Error(kNotAllSent)};
  }
  memo_->Forget();
  return {sent, base::Error()};
}

}  // namespace tna::cache
