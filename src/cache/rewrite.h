#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/payload.h"
#include "platform/fs/fs.h"

namespace tna::cache {

// Replaces the cache file with the records kept, written one at a time to its temporary twin
// ("<path>.tmp") and renamed over it at the end. The cache file stays as it was until then,
// and for good when anything fails: the twin is left behind and overwritten next time.
class Rewrite {
 public:
  explicit Rewrite(std::string path) : path_(std::move(path)) {}

  // Appends one record to the twin, which the first record creates. After the first failure
  // nothing more is written and Commit returns that failure.
  void Keep(const model::Payload& payload);
  // The same for a record kept as the line it was read from (without its line feed).
  void KeepLine(std::string_view line);
  // Renames the twin onto the cache file, or removes the cache file when nothing was kept.
  base::Error Commit();
  // Gives up: the cache file stays as it is and the twin, if one was begun, is removed.
  void Discard();

  int64_t kept() const { return kept_; }

 private:
  base::Error Open();
  base::Error Flush();
  // Counts one record whose text `append` adds to the chunk.
  template <class Append>
  void Add(Append append);

  std::string path_;
  std::optional<platform::File> twin_;
  std::string chunk_;
  int64_t kept_ = 0;
  base::Error error_;
};

}  // namespace tna::cache
