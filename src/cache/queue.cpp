#include "cache/queue.h"

#include "cache/line_reader.h"
#include "cache/rewrite.h"
#include "model/json.h"
#include "model/payload_decoder.h"
#include "platform/fs.h"

namespace tna::cache {

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0600;

const char* const kNotAllSent = "some cached payloads could not be sent";

// Whether the file at `path` holds a readable record; fails as a whole read would, on a read
// error or an over-long line anywhere in the file.
base::Expected<bool> HasRecord(const std::string& path) {
  auto lines = LineReader::Open(path);
  if (!lines) return base::Fail(lines.error());
  model::PayloadDecoder decoder;
  bool found = false;
  for (;;) {
    auto line = lines->Next();
    if (!line) return base::Fail(line.error());
    if (line->empty()) return found;
    // Past the first record only the line lengths matter.
    if (!found) found = decoder.Decodes(*line);
  }
}

// True when the file ends inside a line: a record cut short by a crash or a full disk.
bool EndsInsideLine(const std::string& path) {
  auto file = platform::File::Open(path, platform::File::Mode::kRead);
  if (!file) return false;
  auto size = file->Size();
  if (!size || *size == 0) return false;
  char last = 0;
  auto n = file->ReadAt(&last, 1, *size - 1);
  return n && *n == 1 && last != '\n';
}

}  // namespace

base::Error Queue::Enqueue(const model::Payload& payload) const {
  if (path_.empty()) return base::Error("cache path is empty");
  if (base::Error err = platform::MkdirAll(platform::DirName(path_), kDirMode)) return err;
  auto file = platform::File::Open(path_, platform::File::Mode::kAppend, kFileMode);
  if (!file) return file.error();
  std::string line;
  // A torn record would otherwise swallow this one: glued together, neither decodes.
  if (EndsInsideLine(path_)) line.push_back('\n');
  if (base::Error err = model::AppendPayload(line, payload)) return err;
  line.push_back('\n');
  // One write of the whole record; the close error is of no use once the data is written.
  return file->Write(line);
}

int64_t Queue::Len() const {
  auto lines = LineReader::Open(path_);
  if (!lines) return 0;
  model::PayloadDecoder decoder;
  int64_t n = 0;
  for (;;) {
    auto line = lines->Next();
    if (!line) return 0;
    if (line->empty()) return n;
    n += decoder.Decodes(*line);
  }
}

std::pair<int64_t, base::Error> Queue::Flush(const base::Context& ctx, const SendFn& send) const {
  // Nothing is sent while a line too long to read is anywhere in the file, and a file without
  // a readable record is left as it is: both are known before the first send.
  auto has_record = HasRecord(path_);
  if (!has_record) return {0, has_record.error()};
  if (!*has_record) return {0, base::Error()};

  auto lines = LineReader::Open(path_);
  if (!lines) return {0, lines.error()};
  model::PayloadDecoder decoder;
  Rewrite rewrite(path_);
  int64_t sent = 0;
  // Every record gets one attempt, whatever happened to the ones before it.
  for (;;) {
    auto line = lines->Next();
    // The cache file is still whole: what was sent is sent again next time.
    if (!line) return {sent, line.error()};
    if (line->empty()) break;
    auto payload = decoder.Decode(*line);
    if (!payload) continue;
    if (send(ctx, *payload)) {
      rewrite.Keep(*payload);
    } else {
      ++sent;
    }
  }
  if (base::Error err = rewrite.Commit()) return {sent, err};
  if (rewrite.kept() > 0) return {sent, base::Error(kNotAllSent)};
  return {sent, base::Error()};
}

}  // namespace tna::cache
