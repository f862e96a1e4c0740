#include "history/store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/fs/fs.h"

namespace tna::history {

namespace sql {

namespace {
constexpr const char* kStems[kFigureCount] = {"latency", "loss",  "jitter",     "response",
                                              "connect", "total", "throughput", "loaded"};
constexpr const char* kParts[4] = {"_min", "_avg", "_max", "_p95"};
}  // namespace

const char* Stem(int figure) { return kStems[figure]; }

// "latency, loss, ..." (raw) or "latency_min, latency_avg, ..." (rollups).
std::string FigureColumns(bool rollup) {
  std::string out;
  for (int f = 0; f < kFigureCount; ++f) {
    for (int p = 0; p < (rollup ? 4 : 1); ++p) {
      if (!out.empty()) out += ", ";
      out += kStems[f];
      if (rollup) out += kParts[p];
    }
  }
  return out;
}

std::string Placeholders(int first, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? ", ?" : "?") + std::to_string(first + i);
  return out;
}

}  // namespace sql

namespace {

constexpr int64_t kApplicationID = 0x544E4148;  // "TNAH"
constexpr int kSchemaVersion = 1;

std::string Schema() {
  const std::string rollup =
      "(t INTEGER NOT NULL, series INTEGER NOT NULL, n INTEGER NOT NULL, "
      "failures INTEGER NOT NULL, " +
      sql::FigureColumns(true) + ", PRIMARY KEY (t, series)) WITHOUT ROWID;\n";
  return "PRAGMA application_id = " + std::to_string(kApplicationID) +
         ";\n"
         "PRAGMA user_version = " +
         std::to_string(kSchemaVersion) +
         ";\n"
         "CREATE TABLE IF NOT EXISTS series (id INTEGER PRIMARY KEY, type TEXT NOT NULL, "
         "name TEXT NOT NULL, target TEXT NOT NULL, UNIQUE (type, name, target));\n"
         // rolled: 1 once in the 5-minute rollup, 2 once in the hourly one.
         "CREATE TABLE IF NOT EXISTS collections (id INTEGER PRIMARY KEY, t INTEGER NOT NULL, "
         "rolled INTEGER NOT NULL DEFAULT 0, delivery INTEGER NOT NULL, verdict TEXT, "
         "load_centi INTEGER, memory_used INTEGER, agent_memory INTEGER);\n"
         "CREATE INDEX IF NOT EXISTS collections_t ON collections (t);\n"
         "CREATE INDEX IF NOT EXISTS collections_unrolled ON collections (t) WHERE rolled <> 3;\n"
         "CREATE TABLE IF NOT EXISTS results (collection INTEGER NOT NULL, series INTEGER NOT "
         "NULL, success INTEGER NOT NULL, " +
         sql::FigureColumns(false) +
         ", PRIMARY KEY (collection, series)) WITHOUT ROWID;\n"
         "CREATE TABLE IF NOT EXISTS rollup_5m " +
         rollup + "CREATE TABLE IF NOT EXISTS rollup_1h " + rollup +
         "CREATE TABLE IF NOT EXISTS verdicts (id INTEGER PRIMARY KEY, start INTEGER NOT NULL, "
         "end INTEGER NOT NULL, layer TEXT NOT NULL);\n"
         "CREATE INDEX IF NOT EXISTS verdicts_end ON verdicts (end);\n";
}

std::string UtcStamp(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Checks that the open file is a history database (or a new, empty one); kDamaged otherwise.
base::Error CheckFile(Database& db) {
  auto tables = db.QueryInt("SELECT count(*) FROM sqlite_schema");
  if (!tables) return tables.error();
  auto app = db.QueryInt("PRAGMA application_id");
  if (!app) return app.error();
  if (*tables > 0 && *app != kApplicationID) {
    return db.Fail(SQLITE_NOTADB, "not a history database");
  }
  auto version = db.QueryInt("PRAGMA user_version");
  if (!version) return version.error();
  if (*tables > 0 && *version > kSchemaVersion) {
    return db.Fail(SQLITE_NOTADB, "a history database of a newer agent");
  }
  auto st = Statement::Prepare(db, "PRAGMA quick_check(1)");
  if (!st) return st.error();
  auto row = st->Step();
  if (!row) return row.error();
  if (*row && st->Text(0) != "ok") return db.Fail(SQLITE_CORRUPT, "damaged: " + st->Text(0));
  return {};
}

base::Expected<Database> OpenChecked(const Settings& s, Trouble& trouble) {
  auto db = Database::Open(s.path, {.read_only = false, .busy_timeout_ms = 250, .cache_kib = 64},
                           &trouble);
  if (!db) return db;
  if (base::Error err = CheckFile(*db)) {
    trouble = db->trouble();
    return base::Fail(std::move(err));
  }
  trouble = Trouble::kNone;
  return db;
}

}  // namespace

base::Expected<std::string> MoveAside(const std::string& path, int64_t unix_now) {
  const std::string bad = path + ".bad-" + UtcStamp(unix_now);
  if (base::Error err = platform::Rename(path, bad)) return base::Fail(std::move(err));
  // The log belongs to the old file: kept beside it, never applied to the new one.
  (void)platform::Rename(path + "-wal", bad + "-wal");
  (void)platform::RemoveFile(path + "-shm");
  return bad;
}

base::Expected<Store> Store::Open(const Settings& settings, std::string* note, Trouble* trouble) {
  Trouble ignored;
  Trouble& why = trouble ? *trouble : ignored;
  if (base::Error err = platform::MkdirAll(platform::DirName(settings.path), 0755)) {
    why = Trouble::kReadOnly;
    return base::Fail(std::move(err));
  }
  auto db = OpenChecked(settings, why);
  if (!db && why == Trouble::kDamaged) {
    auto moved = MoveAside(settings.path, UnixNow());
    if (!moved) {
      why = Trouble::kReadOnly;
      return base::Fail(moved.error());
    }
    if (note) *note = settings.path + ": " + db.error().text() + "; moved to " + *moved;
    db = OpenChecked(settings, why);
  }
  if (!db) return base::Fail(db.error());

  Store s;
  s.settings_ = settings;
  s.db_ = std::make_unique<Database>(std::move(*db));
  if (base::Error err = s.Prepare()) {
    why = s.db_->trouble();
    return base::Fail(std::move(err));
  }
  return s;
}

base::Error Store::Prepare() {
  Database& db = *db_;
  // Durable across a crash of the agent; a power cut may lose the last collections, never the
  // file's consistency.
  auto mode = Statement::Prepare(db, "PRAGMA journal_mode = WAL");
  if (!mode) return mode.error();
  auto row = mode->Step();
  if (!row) return row.error();
  mode->Reset();
  if (base::Error err = db.Exec("PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY;"))
    return err;
  const std::string limits =
      "PRAGMA wal_autocheckpoint = " + std::to_string(kWalBudgetBytes / kPageBytes) +
      "; PRAGMA journal_size_limit = " + std::to_string(kWalBudgetBytes) +
      "; PRAGMA max_page_count = " +
      std::to_string(std::max<int64_t>(16, (settings_.max_bytes - kWalBudgetBytes) / kPageBytes));
  if (base::Error err = db.Exec(limits.c_str())) return err;
  auto tables = db.QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'rollup_1h'");
  if (!tables) return tables.error();
  if (*tables == 0) {
    if (base::Error err = db.Exec(("PRAGMA page_size = " + std::to_string(kPageBytes) +
                                   "; BEGIN IMMEDIATE;\n" + Schema() + "COMMIT;")
                                      .c_str())) {
      (void)db.Exec("ROLLBACK");
      return err;
    }
  }
  return {};
}

base::Expected<Statement*> Store::St(const std::string& text) {
  auto it = statements_.find(text);
  if (it != statements_.end()) {
    it->second.Reset();
    return &it->second;
  }
  auto st = Statement::Prepare(*db_, text.c_str());
  if (!st) return base::Fail(st.error());
  return &statements_.emplace(text, std::move(*st)).first->second;
}

base::Expected<int64_t> Store::UsedBytes() {
  auto pages = db_->QueryInt("PRAGMA page_count");
  if (!pages) return pages;
  auto free = db_->QueryInt("PRAGMA freelist_count");
  if (!free) return free;
  return (*pages - *free) * kPageBytes;
}

void Store::ReleaseMemory() { sqlite3_db_release_memory(db_->handle()); }

base::Error Store::Write(const CollectionRecord& rec) {
  for (int attempt = 0;; ++attempt) {
    if (base::Error err = db_->Exec("BEGIN IMMEDIATE")) {
      last_trouble_ = db_->trouble();
      return err;
    }
    base::Error err = WriteInTransaction(rec);
    if (!err) err = db_->Exec("COMMIT");
    if (!err) return {};
    const Trouble trouble = db_->trouble();
    last_trouble_ = trouble;
    (void)db_->Exec("ROLLBACK");
    // Ids handed out inside the transaction went with it.
    series_ids_.clear();
    // The cap, not the disk: make room from the oldest data and try once more.
    if (trouble == Trouble::kFull && attempt == 0) {
      auto pages = db_->QueryInt("PRAGMA page_count");
      auto max = db_->QueryInt("PRAGMA max_page_count");
      if (pages && max && *pages + 8 >= *max) {
        if (base::Error begin = db_->Exec("BEGIN IMMEDIATE")) return begin;
        base::Error trim = Cap(rec.time);
        if (!trim) trim = db_->Exec("COMMIT");
        if (!trim) continue;
        (void)db_->Exec("ROLLBACK");
      }
    }
    return err;
  }
}

base::Expected<int64_t> Store::SeriesID(const ResultFigures& r) {
  std::string key = r.type;
  key += '\0';
  key += r.name;
  key += '\0';
  key += r.target;
  if (auto it = series_ids_.find(key); it != series_ids_.end()) return it->second;
  auto ins = St("INSERT OR IGNORE INTO series (type, name, target) VALUES (?1, ?2, ?3)");
  if (!ins) return base::Fail(ins.error());
  if (base::Error err = (*ins)->Bind(1, r.type).Bind(2, r.name).Bind(3, r.target).Run())
    return base::Fail(std::move(err));
  auto sel = St("SELECT id FROM series WHERE type = ?1 AND name = ?2 AND target = ?3");
  if (!sel) return base::Fail(sel.error());
  (*sel)->Bind(1, r.type).Bind(2, r.name).Bind(3, r.target);
  auto row = (*sel)->Step();
  if (!row) return base::Fail(row.error());
  const int64_t id = (*sel)->Int(0);
  (*sel)->Reset();
  // A cache of a handful of targets; a configuration that keeps changing them cannot grow it
  // without bound.
  if (series_ids_.size() >= 256) series_ids_.clear();
  series_ids_.emplace(std::move(key), id);
  return id;
}

base::Error Store::WriteInTransaction(const CollectionRecord& rec) {
  auto ins =
      St("INSERT INTO collections (t, delivery, verdict, load_centi, memory_used, agent_memory) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!ins) return ins.error();
  (*ins)->Bind(1, rec.time).Bind(2, static_cast<int64_t>(rec.delivery));
  if (!rec.verdict.empty()) (*ins)->Bind(3, rec.verdict);
  (*ins)->Bind(4, rec.load_centi).Bind(5, rec.memory_used).Bind(6, rec.agent_memory);
  if (base::Error err = (*ins)->Run()) return err;
  const int64_t collection = sqlite3_last_insert_rowid(db_->handle());

  static const std::string insert_result =
      "INSERT OR REPLACE INTO results (collection, series, success, " + sql::FigureColumns(false) +
      ") VALUES (?1, ?2, ?3, " + sql::Placeholders(4, kFigureCount) + ")";
  for (const ResultFigures& r : rec.results) {
    auto series = SeriesID(r);
    if (!series) return series.error();
    auto st = St(insert_result);
    if (!st) return st.error();
    (*st)->Bind(1, collection).Bind(2, *series).Bind(3, int64_t{r.success});
    for (int f = 0; f < kFigureCount; ++f) (*st)->Bind(4 + f, r.values[f]);
    if (base::Error err = (*st)->Run()) return err;
  }
  if (base::Error err = UpdateVerdict(rec)) return err;
  auto rolled = Roll(rec.time);
  if (!rolled) return rolled.error();
  // Once per ended bucket: retention and the cap cost a few index seeks.
  if (*rolled) {
    if (base::Error err = Retain(rec.time)) return err;
    if (base::Error err = Cap(rec.time)) return err;
  }
  return {};
}

base::Error Store::UpdateVerdict(const CollectionRecord& rec) {
  if (rec.verdict.empty()) return {};
  auto last = St("SELECT id, end, layer FROM verdicts ORDER BY id DESC LIMIT 1");
  if (!last) return last.error();
  auto row = (*last)->Step();
  if (!row) return row.error();
  if (*row) {
    const int64_t id = (*last)->Int(0), end = (*last)->Int(1);
    const std::string layer = (*last)->Text(2);
    (*last)->Reset();
    // The same verdict, right after the span's last collection: the span goes on. A clock
    // that went back starts a span of its own.
    if (layer == rec.verdict && rec.time >= end &&
        rec.time - end <= 2 * settings_.interval_seconds) {
      auto up = St("UPDATE verdicts SET end = ?1 WHERE id = ?2");
      if (!up) return up.error();
      return (*up)->Bind(1, rec.time).Bind(2, id).Run();
    }
  }
  auto ins = St("INSERT INTO verdicts (start, end, layer) VALUES (?1, ?1, ?2)");
  if (!ins) return ins.error();
  return (*ins)->Bind(1, rec.time).Bind(2, rec.verdict).Run();
}

base::Expected<bool> Store::Roll(int64_t now) {
  // Collections not yet in both rollups: the current buckets' ones, and after a clock jump
  // any bucket's. A bucket is rolled once the newest collection has left it.
  auto st = St("SELECT id, t, rolled FROM collections WHERE rolled <> 3 ORDER BY t");
  if (!st) return base::Fail(st.error());
  std::map<int64_t, std::vector<int64_t>> due[2];
  for (;;) {
    auto row = (*st)->Step();
    if (!row) return base::Fail(row.error());
    if (!*row) break;
    const int64_t id = (*st)->Int(0), t = (*st)->Int(1), rolled = (*st)->Int(2);
    for (int tier = 0; tier < 2; ++tier) {
      const int64_t bucket = BucketStart(t, kTierSeconds[tier]);
      if (!(rolled & (1 << tier)) && bucket != BucketStart(now, kTierSeconds[tier]))
        due[tier][bucket].push_back(id);
    }
  }
  (*st)->Reset();
  bool any = false;
  for (int tier = 0; tier < 2; ++tier) {
    for (const auto& [bucket, ids] : due[tier]) {
      if (base::Error err = RollBucket(tier, bucket, ids)) return base::Fail(std::move(err));
      any = true;
    }
  }
  return any;
}

base::Error Store::RollBucket(int tier, int64_t bucket, const std::vector<int64_t>& ids) {
  static const std::string select_results = "SELECT series, success, " + sql::FigureColumns(false) +
                                            " FROM results WHERE collection = ?1";
  std::map<int64_t, Bucket> by_series;
  for (int64_t id : ids) {
    auto st = St(select_results);
    if (!st) return st.error();
    (*st)->Bind(1, id);
    for (;;) {
      auto row = (*st)->Step();
      if (!row) return row.error();
      if (!*row) break;
      std::array<std::optional<int64_t>, kFigureCount> values;
      for (int f = 0; f < kFigureCount; ++f) values[f] = (*st)->OptionalInt(2 + f);
      by_series[(*st)->Int(0)].AddResult((*st)->Int(1) != 0, values);
    }
    (*st)->Reset();
  }

  const std::string table = kRollupTables[tier];
  const std::string select_row = "SELECT n, failures, " + sql::FigureColumns(true) + " FROM " +
                                 table + " WHERE t = ?1 AND series = ?2";
  const std::string replace_row = "INSERT OR REPLACE INTO " + table + " (t, series, n, failures, " +
                                  sql::FigureColumns(true) + ") VALUES (?1, ?2, ?3, ?4, " +
                                  sql::Placeholders(5, 4 * kFigureCount) + ")";
  for (auto& [series, b] : by_series) {
    // After a clock jump the bucket may have a row already: the new collections join it.
    auto old = St(select_row);
    if (!old) return old.error();
    (*old)->Bind(1, bucket).Bind(2, series);
    auto row = (*old)->Step();
    if (!row) return row.error();
    if (*row) {
      Summary s{.count = (*old)->Int(0), .failures = (*old)->Int(1)};
      for (int f = 0; f < kFigureCount; ++f) {
        const int c = 2 + 4 * f;
        if ((*old)->IsNull(c)) continue;
        s.figures[f] = FigureSummary{(*old)->Int(c), (*old)->Int(c + 1), (*old)->Int(c + 2),
                                     (*old)->Int(c + 3)};
      }
      b.AddSummary(s);
    }
    (*old)->Reset();
    const Summary s = b.Finish();
    auto put = St(replace_row);
    if (!put) return put.error();
    (*put)->Bind(1, bucket).Bind(2, series).Bind(3, s.count).Bind(4, s.failures);
    for (int f = 0; f < kFigureCount; ++f) {
      const auto& g = s.figures[f];
      const int c = 5 + 4 * f;
      (*put)->Bind(c, g ? std::optional(g->min) : std::nullopt);
      (*put)->Bind(c + 1, g ? std::optional(g->avg) : std::nullopt);
      (*put)->Bind(c + 2, g ? std::optional(g->max) : std::nullopt);
      (*put)->Bind(c + 3, g ? std::optional(g->p95) : std::nullopt);
    }
    if (base::Error err = (*put)->Run()) return err;
  }
  auto mark = St("UPDATE collections SET rolled = rolled | ?1 WHERE id = ?2");
  if (!mark) return mark.error();
  for (int64_t id : ids) {
    if (base::Error err = (*mark)->Bind(1, int64_t{1} << tier).Bind(2, id).Run()) return err;
  }
  return {};
}

base::Error Store::Retain(int64_t now) {
  const int64_t raw = now - settings_.raw_seconds;
  auto r1 =
      St("DELETE FROM results WHERE collection IN (SELECT id FROM collections WHERE t < ?1 AND "
         "rolled = 3)");
  if (!r1) return r1.error();
  if (base::Error err = (*r1)->Bind(1, raw).Run()) return err;
  auto r2 = St("DELETE FROM collections WHERE t < ?1 AND rolled = 3");
  if (!r2) return r2.error();
  if (base::Error err = (*r2)->Bind(1, raw).Run()) return err;
  auto r3 = St("DELETE FROM rollup_5m WHERE t < ?1");
  if (!r3) return r3.error();
  if (base::Error err = (*r3)->Bind(1, now - settings_.rollup_5m_seconds).Run()) return err;
  auto r4 = St("DELETE FROM rollup_1h WHERE t < ?1");
  if (!r4) return r4.error();
  if (base::Error err = (*r4)->Bind(1, now - settings_.rollup_1h_seconds).Run()) return err;
  auto r5 = St("DELETE FROM verdicts WHERE end < ?1");
  if (!r5) return r5.error();
  return (*r5)->Bind(1, now - settings_.rollup_1h_seconds).Run();
}

base::Error Store::TrimBefore(int64_t cut) {
  static const char* const kTrims[] = {
      "DELETE FROM rollup_1h WHERE t < ?1",
      "DELETE FROM rollup_5m WHERE t < ?1",
      "DELETE FROM results WHERE collection IN (SELECT id FROM collections WHERE t < ?1)",
      "DELETE FROM collections WHERE t < ?1",
      "DELETE FROM verdicts WHERE end < ?1",
  };
  for (const char* text : kTrims) {
    auto st = St(text);
    if (!st) return st.error();
    if (base::Error err = (*st)->Bind(1, cut).Run()) return err;
  }
  return {};
}

base::Error Store::Cap(int64_t now) {
  auto max_pages = db_->QueryInt("PRAGMA max_page_count");
  if (!max_pages) return max_pages.error();
  const int64_t budget = *max_pages * kPageBytes;
  auto used = UsedBytes();
  if (!used) return used.error();
  if (*used * 10 < budget * 9) return {};
  // Near the cap: the oldest data goes, a sixteenth of the kept span at a time, until a tenth
  // of the room is free again for the next collections.
  for (int round = 0; round < 64 && *used * 10 > budget * 8; ++round) {
    auto oldest = db_->QueryInt(
        "SELECT min(t) FROM (SELECT min(t) AS t FROM rollup_1h UNION ALL SELECT min(t) FROM "
        "rollup_5m UNION ALL SELECT min(t) FROM collections)");
    if (!oldest) return oldest.error();
    const int64_t newest = std::max(now, *oldest);
    const int64_t cut = *oldest + std::max<int64_t>(kHour, (newest - *oldest) / 16);
    if (base::Error err = TrimBefore(cut)) return err;
    used = UsedBytes();
    if (!used) return used.error();
  }
  return {};
}

}  // namespace tna::history
