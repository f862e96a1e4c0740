#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"

namespace tna::cache {

// A first-in, first-out store of undelivered payloads in one JSON-lines file. Every pass over
// the file holds one record at a time; one process per file is assumed.
//
// The only thing kept between calls is a memo of the depth: the number of records the file
// held when it last had a given stamp (identity, size, write and change times). Len answers
// from it while the file's stamp is unchanged and counts again otherwise, so a file changed
// behind the process's back is recounted; appends and rewrites of this queue keep it up to
// date. Copies of a queue share the memo, which is safe to use from several threads.
class Queue {
 public:
  using SendFn = std::function<base::Error(const base::Context&, const model::Payload&)>;

  // What a flush did: the records sent, and the error when it could not send them all.
  // Both count together: a pass that sent some records and kept others reports both.
  struct FlushResult {
    int64_t sent = 0;
    base::Error error;
  };

  Queue();
  explicit Queue(std::string path);

  // Appends one record. A payload whose line would be too long to read back is refused.
  base::Error Enqueue(const model::Payload& payload) const;
  // Number of readable records; 0 when the file cannot be read.
  int64_t Len() const;
  // Sends the records in order, keeps those that failed, and returns the number sent. A send
  // that got no answer (kind kNoAnswer) or whose context ended (kCanceled, kDeadlineExceeded)
  // ends the pass: that record and every one after it stay, in order, and when nothing was
  // sent the file is left as it is. Any other failure keeps only its own record.
  FlushResult Flush(const base::Context& ctx, const SendFn& send) const;

  const std::string& path() const { return path_; }

 private:
  struct Memo;
  // Remembers `records` for the file as it is now; forgets when its stamp cannot be read.
  void Remember(int64_t records) const;

  std::string path_;
  std::shared_ptr<Memo> memo_;
};

}  // namespace tna::cache
