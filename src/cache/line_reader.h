#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tna::cache {

// Reads the cache file's lines through one fixed buffer, never the whole file: a line and its
// line feed must fit in 64 KiB. Lines end at a line feed, a carriage return before it is
// dropped, a last line without a line feed still counts, and empty lines are skipped.
class LineReader {
 public:
  // A missing file reads as having no lines.
  static base::Expected<LineReader> Open(const std::string& path);

  // The next non-empty line, valid until the next call; empty at the end of the file. Fails
  // on a read error or a line too long for the buffer.
  base::Expected<std::string_view> Next();

  static const char* const kTooLong;

 private:
  LineReader() = default;
  platform::File file_;
  bool open_ = false;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0, end_ = 0, scanned_ = 0;
  bool eof_ = false;
};

}  // namespace tna::cache
