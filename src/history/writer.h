#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "history/record.h"
#include "history/settings.h"
#include "history/store.h"

namespace tna::history {

// Writes collections to the history on a thread of its own, so that a slow or busy disk never
// holds back a collection, its delivery or the page. Add only queues the record.
//
// A full disk or a folder that cannot be written pauses the history with one log line
// ("history paused: …"); it is tried again at most every `kRetryAfter`, and says so when it
// works again. A database another process holds (a second agent on the same folder) costs
// that collection's record, with one line until a write succeeds again.
class Writer {
 public:
  static constexpr size_t kMaxPending = 8;
  static constexpr std::chrono::seconds kRetryAfter{300};

  explicit Writer(Settings settings);
  // Writes what is queued (at most a few collections), then stops.
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Queues a collection; the oldest queued one is dropped when kMaxPending wait already.
  void Add(CollectionRecord rec);
  // Waits until every queued record is written or given up (for tests and benchmarks).
  void Drain();

 private:
  void Loop();
  void WriteOne(const CollectionRecord& rec);
  void Pause(const base::Error& err);
  void NoteBusy(const base::Error& err);

  const Settings settings_;
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::deque<CollectionRecord> pending_;
  bool busy_ = false;
  bool stop_ = false;

  // The worker's own state.
  std::optional<Store> store_;
  bool paused_ = false;
  bool busy_logged_ = false;
  std::chrono::steady_clock::time_point retry_at_{};
  std::thread thread_;
};

}  // namespace tna::history
