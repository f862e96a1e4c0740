#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace tna::cache {

// Reads the cache file's lines through one buffer, never the whole file. Lines end at a line
// feed, a carriage return before it is dropped, a last line without a line feed still counts,
// and empty lines are skipped. The buffer starts small, grows to hold a long line and shrinks
// back after it, so memory follows the longest line read, not the file.
class LineReader {
 public:
  // The longest line read, in bytes before its line feed (a carriage return counts). Far
  // above any payload; a longer line is skipped whole, as if it did not decode.
  static constexpr size_t kMaxLine = size_t{16} << 20;

  // A missing file reads as having no lines. Only a regular file is read (cache_file.h), and only
  // as far as its size at the open: what is appended meanwhile waits for the next reading.
  static base::Expected<LineReader> Open(const std::string& path);

  // The next non-empty line, valid until the next call; empty at the end of the file. Fails
  // only on a read error.
  base::Expected<std::string_view> Next();

  // Lines skipped so far for being longer than kMaxLine.
  int64_t skipped() const { return skipped_; }

 private:
  LineReader() = default;
  // Moves the unread bytes to the front of a buffer of `cap` bytes.
  void Resize(size_t cap);

  platform::File file_;
  bool open_ = false;
  uint64_t unread_ = 0;  // bytes of the file not read yet, from its size at the open
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t start_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
  bool skipping_ = false;  // inside a line too long to read, until its line feed
  int64_t skipped_ = 0;
};

}  // namespace tna::cache
