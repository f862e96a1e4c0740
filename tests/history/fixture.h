#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/record.h"
#include "history/settings.h"
#include "history/sqlite.h"
#include "support/files.h"

namespace tna::history::testing {

// A ping's figures in milliseconds and percent, stored as the store keeps them.
inline ResultFigures Ping(const std::string& name, double latency_ms, double loss = 0,
                          bool ok = true) {
  ResultFigures r{.type = "ping", .name = name, .target = name + ".example", .success = ok};
  if (latency_ms > 0) r.values[kLatency] = ToStored(kLatency, latency_ms);
  r.values[kPacketLoss] = ToStored(kPacketLoss, loss);
  return r;
}

inline ResultFigures Web(const std::string& name, double total_ms, bool ok = true) {
  ResultFigures r{
      .type = "http", .name = name, .target = "https://" + name + ".example/a?b=c", .success = ok};
  if (total_ms > 0) r.values[kTotalTime] = ToStored(kTotalTime, total_ms);
  return r;
}

inline CollectionRecord At(int64_t t, std::vector<ResultFigures> results,
                           std::string verdict = "") {
  return CollectionRecord{.time = t, .results = std::move(results), .verdict = std::move(verdict)};
}

// A fresh folder per test under the system's temporary folder.
struct TempDir : tna::testing::ScratchDir {
  TempDir() : ScratchDir("tna-history") {}
};

// The rows of a query of integers (NULL reads as -1).
inline std::vector<std::vector<int64_t>> Rows(const std::string& path, const char* sql) {
  auto db = Database::Open(path, {.read_only = true});
  EXPECT_TRUE(db) << db.error().text();
  std::vector<std::vector<int64_t>> out;
  if (!db) return out;
  auto st = Statement::Prepare(*db, sql);
  EXPECT_TRUE(st) << st.error().text();
  if (!st) return out;
  for (;;) {
    auto row = st->Step();
    EXPECT_TRUE(row) << row.error().text();
    if (!row || !*row) break;
    std::vector<int64_t> r;
    for (int c = 0; c < st->ColumnCount(); ++c) r.push_back(st->OptionalInt(c).value_or(-1));
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tna::history::testing
