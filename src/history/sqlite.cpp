#include "history/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace tna::history {

Trouble TroubleOf(int code) {
  switch (code & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Trouble::kNone;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Trouble::kBusy;
    case SQLITE_FULL:
      return Trouble::kFull;
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Trouble::kReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Trouble::kDamaged;
    case SQLITE_IOERR:
      // A write the disk refused for room is a full disk, whatever the layer reporting it.
      return code == SQLITE_IOERR_WRITE || code == SQLITE_IOERR_FSYNC ? Trouble::kFull
                                                                      : Trouble::kOther;
    default:
      return Trouble::kOther;
  }
}

base::Expected<Database> Database::Open(const std::string& path, const Options& options,
                                        Trouble* trouble) {
  Database d;
  const int flags =
      (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(path.c_str(), &d.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    base::Error err = d.Fail(rc, "open " + path);
    if (trouble) *trouble = d.trouble();
    return base::Fail(std::move(err));
  }
  // Small per-connection memory: a few pages of cache and a small lookaside.
  sqlite3_db_config(d.db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 128, 16);
  sqlite3_db_config(d.db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  sqlite3_db_config(d.db_, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
  sqlite3_db_config(d.db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(d.db_, options.busy_timeout_ms);
  const std::string cache = "PRAGMA cache_size=-" + std::to_string(options.cache_kib);
  if (base::Error err = d.Exec(cache.c_str())) {
    if (trouble) *trouble = d.trouble();
    return base::Fail(std::move(err));
  }
  return d;
}

Database& Database::operator=(Database&& o) noexcept {
  std::swap(db_, o.db_);
  trouble_ = o.trouble_;
  return *this;
}

Database::~Database() {
  if (db_) sqlite3_close_v2(db_);
}

base::Error Database::Fail(int code, std::string_view what) {
  trouble_ = TroubleOf(code);
  std::string text(what);
  text += ": ";
  text += db_ && sqlite3_extended_errcode(db_) == code ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return base::Error(std::move(text));
}

base::Error Database::Exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  sqlite3_free(message);
  return Fail(sqlite3_extended_errcode(db_), "sqlite");
}

base::Expected<int64_t> Database::QueryInt(const char* sql) {
  auto st = Statement::Prepare(*this, sql);
  if (!st) return base::Fail(st.error());
  auto row = st->Step();
  if (!row) return base::Fail(row.error());
  return *row ? st->Int(0) : 0;
}

base::Expected<Statement> Statement::Prepare(Database& db, const char* sql) {
  Statement s;
  s.db_ = &db;
  const int rc =
      sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &s.stmt_, nullptr);
  if (rc != SQLITE_OK) return base::Fail(db.Fail(rc, "sqlite"));
  return s;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  std::swap(db_, o.db_);
  std::swap(stmt_, o.stmt_);
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int i, int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}

Statement& Statement::Bind(int i, std::string_view v) {
  sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int i, std::optional<int64_t> v) {
  if (v)
    sqlite3_bind_int64(stmt_, i, *v);
  else
    sqlite3_bind_null(stmt_, i);
  return *this;
}

base::Expected<bool> Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  base::Error err = db_->Fail(sqlite3_extended_errcode(db_->handle()), "sqlite");
  sqlite3_reset(stmt_);
  return base::Fail(std::move(err));
}

base::Error Statement::Run() {
  auto r = Step();
  Reset();
  return r ? base::Error() : r.error();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }
int64_t Statement::Int(int col) const { return sqlite3_column_int64(stmt_, col); }
bool Statement::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::optional<int64_t> Statement::OptionalInt(int col) const {
  if (IsNull(col)) return std::nullopt;
  return Int(col);
}
std::string Statement::Text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
}

}  // namespace tna::history
