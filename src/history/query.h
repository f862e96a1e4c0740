#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "history/settings.h"
#include "history/sqlite.h"

namespace tna::history {

// The most points a series of an answer has (about: the resolution is a round step).
inline constexpr int64_t kMaxPoints = 1000;

// A history request: a range of Unix seconds and optional exact filters.
struct QueryRequest {
  int64_t from = 0;
  int64_t to = 0;
  std::string type, name, target;  // "" matches any
};

// Reads "from=…&to=…[&type=…][&name=…][&target=…]" (percent escapes and "+" decoded); the
// error is the text a 400 answer shows.
base::Expected<QueryRequest> ParseQuery(std::string_view query);

// The resolution of an answer: 0 for raw collections, else the step in seconds, and the
// rollup tier it reads (0: 5-minute, 1: hourly; -1 for raw).
struct Resolution {
  int64_t step = 0;
  int tier = -1;
};
// The resolution for a range: raw collections while they are kept and few enough, else the
// smallest round step that keeps the points under kMaxPoints, from the finest rollup that
// still covers the range's start.
Resolution ChooseResolution(const Settings& s, int64_t from, int64_t to, int64_t raw_count,
                            int64_t now);

// The answer's JSON ({"from", "to", "step_seconds", "series", "verdicts"}) for `req`, read
// from `db`; `now` decides which resolutions still hold the range.
base::Expected<std::string> Answer(Database& db, const Settings& s, const QueryRequest& req,
                                   int64_t now);

// Answers from the database file at s.path, opened read-only for this one request: a
// missing file is an empty history.
base::Expected<std::string> AnswerFromFile(const Settings& s, const QueryRequest& req, int64_t now);

}  // namespace tna::history
