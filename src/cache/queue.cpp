#include "cache/queue.h"

#include <cstring>
#include <memory>

#include "model/json.h"
#include "platform/fs.h"

namespace tna::cache {

namespace {

constexpr unsigned kDirMode = 0755;
constexpr unsigned kFileMode = 0600;
// A line and its line feed must fit in this many bytes.
constexpr size_t kLineBuffer = 64 * 1024;
// Rewrites hand the file this much at a time.
constexpr size_t kWriteChunk = 64 * 1024;

const char* const kTooLong = "bufio.Scanner: token too long";
const char* const kNotAllSent = "some cached payloads could not be sent";

// Calls `fn` with every payload that decodes from the file at `path`, in file order. A
// missing file is an empty queue. Reads through one fixed buffer, never the whole file.
template <class Fn>
Error ScanRecords(const std::string& path, Fn&& fn) {
  bool missing = false;
  auto file = platform::File::Open(path, platform::File::Mode::kRead, 0, &missing);
  if (!file) return missing ? Error() : file.error();

  auto buf = std::make_unique<char[]>(kLineBuffer);
  size_t start = 0, end = 0, scanned = 0;
  bool eof = false;
  auto emit = [&](size_t from, size_t to) {
    if (to > from && buf[to - 1] == '\r') --to;
    if (to == from) return;
    auto payload = model::DecodePayload(std::string_view(buf.get() + from, to - from));
    if (payload) fn(std::move(*payload));
  };
  for (;;) {
    if (scanned < end) {
      auto* nl = static_cast<char*>(std::memchr(buf.get() + scanned, '\n', end - scanned));
      if (nl) {
        size_t pos = static_cast<size_t>(nl - buf.get());
        emit(start, pos);
        start = scanned = pos + 1;
        continue;
      }
      scanned = end;
    }
    if (eof) {
      emit(start, end);
      return {};
    }
    if (start > 0) {
      std::memmove(buf.get(), buf.get() + start, end - start);
      end -= start;
      scanned -= start;
      start = 0;
    }
    if (end == kLineBuffer) return Error(kTooLong);
    auto n = file->Read(buf.get() + end, kLineBuffer - end);
    if (!n) return n.error();
    if (*n == 0) {
      eof = true;
    } else {
      end += *n;
    }
  }
}

}  // namespace

Error Queue::Enqueue(const model::Payload& payload) const {
  if (path_.empty()) return Error("cache path is empty");
  if (Error err = platform::MkdirAll(platform::DirName(path_), kDirMode)) return err;
  auto file = platform::File::Open(path_, platform::File::Mode::kAppend, kFileMode);
  if (!file) return file.error();
  std::string line;
  if (Error err = model::AppendPayload(line, payload)) return err;
  line.push_back('\n');
  // One write of the whole record; the close error is of no use once the data is written.
  return file->Write(line);
}

int64_t Queue::Len() const {
  int64_t n = 0;
  if (ScanRecords(path_, [&](model::Payload&&) { ++n; })) return 0;
  return n;
}

Expected<std::vector<model::Payload>> Queue::readAll() const {
  std::vector<model::Payload> out;
  if (Error err = ScanRecords(path_, [&](model::Payload&& p) { out.push_back(std::move(p)); })) {
    return Fail(std::move(err));
  }
  return out;
}

std::pair<int64_t, Error> Queue::Flush(const platform::Context& ctx, const SendFn& send) const {
  auto all = readAll();
  if (!all) return {0, all.error()};
  if (all->empty()) return {0, Error()};

  int64_t sent = 0;
  std::vector<model::Payload> remaining;
  // Every record gets one attempt, whatever happened to the ones before it.
  for (auto& payload : *all) {
    if (send(ctx, payload)) {
      remaining.push_back(std::move(payload));
    } else {
      ++sent;
    }
  }
  all->clear();
  if (Error err = rewrite(remaining)) return {sent, err};
  if (!remaining.empty()) return {sent, Error(kNotAllSent)};
  return {sent, Error()};
}

Error Queue::rewrite(const std::vector<model::Payload>& payloads) const {
  if (payloads.empty()) return platform::RemoveFile(path_);
  const std::string dir = platform::DirName(path_);
  if (Error err = platform::MkdirAll(dir, kDirMode)) return err;

  const std::string tmp = path_ + ".tmp";
  auto file = platform::File::Open(tmp, platform::File::Mode::kTruncate, kFileMode);
  if (!file) return file.error();
  std::string chunk;
  for (const auto& payload : payloads) {
    if (Error err = model::AppendPayload(chunk, payload)) return err;
    chunk.push_back('\n');
    if (chunk.size() >= kWriteChunk) {
      if (Error err = file->Write(chunk)) return err;
      chunk.clear();
    }
  }
  if (Error err = file->Write(chunk)) return err;
  // The twin must be on the device before it replaces the only copy of the backlog, and the
  // rename itself must be durable, or a power cut could leave an empty or missing cache.
  if (Error err = file->Sync()) return err;
  if (Error err = file->Close()) return err;
  if (Error err = platform::Rename(tmp, path_)) return err;
  return platform::SyncDir(dir);
}

}  // namespace tna::cache
