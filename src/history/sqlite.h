#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tna::history {

// What a failed SQLite call means for the history.
enum class Trouble {
  kNone,
  kBusy,      // another connection holds the lock
  kFull,      // the disk, or the size cap, has no room
  kReadOnly,  // the file or its folder cannot be written
  kDamaged,   // not a database, or a damaged one
  kOther,
};

// The trouble an SQLite result code stands for.
Trouble TroubleOf(int code);

// One connection. Every statement binds its values; no text from outside is ever spliced
// into SQL.
class Database {
 public:
  struct Options {
    bool read_only = false;
    int busy_timeout_ms = 0;
    int cache_kib = 256;
  };

  // `trouble`, when given, gets the kind of a failure.
  static base::Expected<Database> Open(const std::string& path, const Options& options,
                                       Trouble* trouble = nullptr);

  Database() = default;
  Database(Database&& o) noexcept : db_(o.db_), trouble_(o.trouble_) { o.db_ = nullptr; }
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs statements without parameters (schema, pragmas, transactions).
  base::Error Exec(const char* sql);
  // The first column of the first row of a statement without parameters, as an integer.
  base::Expected<int64_t> QueryInt(const char* sql);

  // The trouble of the last failure seen on this connection.
  Trouble trouble() const { return trouble_; }
  sqlite3* handle() const { return db_; }
  // An error from the connection's last result, remembering its trouble.
  base::Error Fail(int code, std::string_view what);

 private:
  sqlite3* db_ = nullptr;
  Trouble trouble_ = Trouble::kNone;
};

// A prepared statement, reset for reuse by Reset.
class Statement {
 public:
  static base::Expected<Statement> Prepare(Database& db, const char* sql);

  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL.
  Statement& Bind(int i, int64_t v);
  Statement& Bind(int i, std::string_view v);
  Statement& Bind(int i, std::optional<int64_t> v);

  // True while a row is there; an error ends the steps.
  base::Expected<bool> Step();
  // Runs a statement that returns no rows, then resets it.
  base::Error Run();
  void Reset();

  int ColumnCount() const;
  int64_t Int(int col) const;
  bool IsNull(int col) const;
  std::optional<int64_t> OptionalInt(int col) const;
  std::string Text(int col) const;

 private:
  Database* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace tna::history
