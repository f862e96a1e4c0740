#include "cache/line_reader.h"

#include <algorithm>
#include <cstring>

#include "cache/cache_file.h"

namespace tna::cache {

namespace {
// What the buffer holds between long lines.
constexpr size_t kSmallBuffer = 64 * 1024;
// A line at the limit and its line feed.
constexpr size_t kLargestBuffer = LineReader::kMaxLine + 1;
}  // namespace

base::Expected<LineReader> LineReader::Open(const std::string& path) {
  LineReader r;
  auto file = OpenCacheFile(path, platform::File::Mode::kRead);
  if (!file) {
    if (file.error().kind() != base::ErrorKind::kNotFound) return base::Fail(file.error());
    return r;
  }
  auto size = file->Size();
  if (!size) return base::Fail(size.error());
  r.file_ = std::move(*file);
  r.open_ = true;
  r.unread_ = *size;
  r.Resize(kSmallBuffer);
  return r;
}

void LineReader::Resize(size_t cap) {
  const size_t pending = end_ - start_;
  if (cap == cap_) {
    if (start_ > 0) std::memmove(buf_.get(), buf_.get() + start_, pending);
  } else {
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    if (pending > 0) std::memcpy(bigger.get(), buf_.get() + start_, pending);
    buf_ = std::move(bigger);
    cap_ = cap;
  }
  scanned_ -= start_;
  end_ = pending;
  start_ = 0;
}

base::Expected<std::string_view> LineReader::Next() {
  if (!open_) return std::string_view();
  // Cuts [from, to) out as a line; empty when there is nothing but a carriage return.
  auto line = [&](size_t from, size_t to) {
    if (to > from && buf_[to - 1] == '\r') --to;
    return std::string_view(buf_.get() + from, to - from);
  };
  for (;;) {
    if (scanned_ < end_) {
      auto* nl = static_cast<char*>(std::memchr(buf_.get() + scanned_, '\n', end_ - scanned_));
      if (nl) {
        size_t pos = static_cast<size_t>(nl - buf_.get());
        std::string_view l = line(start_, pos);
        start_ = scanned_ = pos + 1;
        if (skipping_) {
          skipping_ = false;
          continue;
        }
        if (!l.empty()) return l;
        continue;
      }
      scanned_ = end_;
    }
    if (eof_) {
      std::string_view l = skipping_ ? std::string_view() : line(start_, end_);
      skipping_ = false;
      start_ = scanned_ = end_;
      return l;
    }
    const size_t pending = end_ - start_;
    if (skipping_ || pending == kLargestBuffer) {
      // Too long to read: what was seen of it goes, the rest up to its line feed follows.
      if (!skipping_) ++skipped_;
      skipping_ = true;
      start_ = scanned_ = end_;
      Resize(kSmallBuffer);
    } else if (pending == cap_) {
      Resize(std::min(cap_ * 2, kLargestBuffer));
    } else if (cap_ > kSmallBuffer && pending < kSmallBuffer / 2) {
      Resize(kSmallBuffer);  // the long line is over
    } else if (start_ > 0) {
      Resize(cap_);
    }
    const size_t room = static_cast<size_t>(std::min<uint64_t>(cap_ - end_, unread_));
    auto n = room == 0 ? base::Expected<size_t>(0) : file_.Read(buf_.get() + end_, room);
    if (!n) return base::Fail(n.error());
    if (*n == 0) {
      eof_ = true;
    } else {
      end_ += *n;
      unread_ -= *n;
    }
  }
}

}  // namespace tna::cache
