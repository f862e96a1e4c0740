#include "cache/line_reader.h"

#include <cstring>

namespace tna::cache {

namespace {
// A line and its line feed must fit in this many bytes.
constexpr size_t kLineBuffer = 64 * 1024;
}  // namespace

const char* const LineReader::kTooLong = "bufio.Scanner: token too long";

base::Expected<LineReader> LineReader::Open(const std::string& path) {
  LineReader r;
  auto file = platform::File::Open(path, platform::File::Mode::kRead);
  if (!file) {
    if (file.error().kind() != base::ErrorKind::kNotFound) return base::Fail(file.error());
    return r;
  }
  r.file_ = std::move(*file);
  r.open_ = true;
  r.buf_ = std::make_unique<char[]>(kLineBuffer);
  return r;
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
        if (!l.empty()) return l;
        continue;
      }
      scanned_ = end_;
    }
    if (eof_) {
      std::string_view l = line(start_, end_);
      start_ = scanned_ = end_;
      return l;
    }
    if (start_ > 0) {
      std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
      end_ -= start_;
      scanned_ -= start_;
      start_ = 0;
    }
    if (end_ == kLineBuffer) return base::Fail(base::Error(kTooLong));
    auto n = file_.Read(buf_.get() + end_, kLineBuffer - end_);
    if (!n) return base::Fail(n.error());
    if (*n == 0) {
      eof_ = true;
    } else {
      end_ += *n;
    }
  }
}

}  // namespace tna::cache
