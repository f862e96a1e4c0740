#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "history/bucket.h"
#include "history/record.h"
#include "history/settings.h"
#include "history/sqlite.h"

namespace tna::history {

// The SQL that every table and query shares: column lists by figure.
namespace sql {
// "latency", "loss", ...: the stems of the figure columns.
const char* Stem(int figure);
// The figure columns in figure order: "latency, loss, ..." of raw results, or
// "latency_min, latency_avg, latency_max, latency_p95, loss_min, ..." of rollups.
std::string FigureColumns(bool rollup);
}  // namespace sql

// The history database: one writer connection. Each collection is one transaction: the raw
// collection and its results; the 5-minute and hourly rollups of buckets that have ended;
// then, once per ended bucket, retention and the size cap. Raw rows leave only once both
// rollups have them; the oldest data leaves first when the cap is near.
class Store {
 public:
  // Opens or creates the database at settings.path. A file that is not a history database or
  // is damaged is moved aside as "<path>.bad-<UTC time>" and a new one is started; `note` then
  // says so. `trouble` says what kind of failure an error is (busy, full, read-only, ...).
  static base::Expected<Store> Open(const Settings& settings, std::string* note = nullptr,
                                    Trouble* trouble = nullptr);

  Store(Store&&) = default;
  Store& operator=(Store&&) = default;

  // Writes one collection; on failure nothing of it is kept.
  base::Error Write(const CollectionRecord& rec);
  // Hands the connection's cached pages back between writes.
  void ReleaseMemory();
  // What kind of failure the last Write returned.
  Trouble trouble() const { return last_trouble_; }

  // Used pages of the database file, in bytes.
  base::Expected<int64_t> UsedBytes();

 private:
  Store() = default;
  base::Error Prepare();
  base::Error WriteInTransaction(const CollectionRecord& rec);
  base::Expected<int64_t> SeriesID(const ResultFigures& r);
  base::Error UpdateVerdict(const CollectionRecord& rec);
  base::Expected<bool> Roll(int64_t now);
  base::Error RollBucket(int tier, int64_t bucket, const std::vector<int64_t>& ids);
  base::Error Retain(int64_t now);
  base::Error Cap(int64_t now);
  base::Error TrimBefore(int64_t cut);

  Settings settings_;
  Trouble last_trouble_ = Trouble::kNone;
  // Boxed so that statements keep pointing at it when the store moves.
  std::unique_ptr<Database> db_;
  std::map<std::string, int64_t> series_ids_;
  std::map<std::string, Statement> statements_;
  // The prepared statement for `sql`, made once per connection.
  base::Expected<Statement*> St(const std::string& sql);
};

// Moves a damaged or foreign file aside; the new name, or the error.
base::Expected<std::string> MoveAside(const std::string& path, int64_t unix_now);

}  // namespace tna::history
