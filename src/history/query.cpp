#include "history/query.h"

#include <charconv>
#include <functional>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "history/bucket.h"
#include "history/store.h"
#include "model/json_writer.h"
#include "platform/fs/fs.h"

namespace tna::history {

namespace {

constexpr int64_t kLatestTime = 253402300799;  // 9999-12-31T23:59:59Z

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Expected<std::string> Decode(std::string_view key, std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%') {
      if (i + 2 >= v.size() + 0 || Unhex(v[i + 1]) < 0 || Unhex(v[i + 2]) < 0)
        return base::Fail(std::string(key) + " has a bad percent escape");
      out += static_cast<char>(Unhex(v[i + 1]) * 16 + Unhex(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

base::Expected<int64_t> Seconds(std::string_view key, std::string_view v) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < 0 || n > kLatestTime)
    return base::Fail(std::string(key) +
                      " must be a time in whole Unix seconds, from 0 to 253402300799");
  return n;
}

}  // namespace

base::Expected<QueryRequest> ParseQuery(std::string_view query) {
  QueryRequest req;
  bool from = false, to = false;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view raw = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto value = Decode(key, raw);
    if (!value) return base::Fail(value.error());
    if (key == "from" || key == "to") {
      auto n = Seconds(key, *value);
      if (!n) return base::Fail(n.error());
      (key == "from" ? req.from : req.to) = *n;
      (key == "from" ? from : to) = true;
    } else if (key == "type") {
      req.type = std::move(*value);
    } else if (key == "name") {
      req.name = std::move(*value);
    } else if (key == "target") {
      req.target = std::move(*value);
    }
  }
  if (!from || !to) return base::Fail("from and to are required, in Unix seconds");
  if (req.from >= req.to) return base::Fail("from must be before to");
  return req;
}

Resolution ChooseResolution(const Settings& s, int64_t from, int64_t to, int64_t raw_count,
                            int64_t now) {
  if (from >= now - s.raw_seconds && raw_count <= kMaxPoints) return {0, -1};
  const int64_t span = to - from;
  static constexpr int64_t kSteps[] = {300,   600,   900,   1800,  3600,   7200,
                                       10800, 21600, 43200, 86400, 172800, 604800};
  int64_t step = 0;
  for (int64_t candidate : kSteps) {
    if ((span + candidate - 1) / candidate <= kMaxPoints) {
      step = candidate;
      break;
    }
  }
  if (step == 0) step = (span / kMaxPoints / kDay + 1) * kDay;
  // The 5-minute rollups only for steps they divide and while they still hold the start.
  if (step < kHour && from < now - s.rollup_5m_seconds) step = kHour;
  return {step, step % kHour == 0 ? 1 : 0};
}

namespace {

struct SeriesRow {
  int64_t id;
  std::string type, name, target;
};

// One series' points, column by column; NaN where a point has no value.
struct Columns {
  std::vector<int64_t> t;
  std::vector<double> success;
  // Per figure: avg, min, max, p95 (only avg for raw answers); empty when never measured.
  std::vector<std::vector<double>> figures[kFigureCount];
};

void AppendPoint(Columns& c, int64_t t, const Summary& s, bool raw) {
  const size_t index = c.t.size();
  c.t.push_back(t);
  c.success.push_back(s.count ? std::round(10000.0 * (s.count - s.failures) / s.count) / 10000
                              : std::nan(""));
  for (int f = 0; f < kFigureCount; ++f) {
    const auto& g = s.figures[f];
    auto& cols = c.figures[f];
    if (!g && cols.empty()) continue;
    if (cols.empty()) cols.assign(raw ? 1 : 4, std::vector<double>(index, std::nan("")));
    const int64_t parts[4] = {g ? g->avg : 0, g ? g->min : 0, g ? g->max : 0, g ? g->p95 : 0};
    for (size_t p = 0; p < cols.size(); ++p)
      cols[p].push_back(g ? FromStored(f, static_cast<double>(parts[p])) : std::nan(""));
  }
}

void WriteNumbers(model::JsonWriter& w, const std::vector<double>& v) {
  w.BeginArray();
  for (double d : v) {
    if (std::isnan(d))
      w.Null();
    else
      w.Float(d);
  }
  w.EndArray();
}

void WriteSeries(model::JsonWriter& w, const SeriesRow& s, const Columns& c) {
  static const char* const kSuffix[4] = {"", "_min", "_max", "_p95"};
  w.BeginObject();
  w.KnownKey("type");
  w.String(s.type);
  w.KnownKey("name");
  w.String(s.name);
  w.KnownKey("target");
  w.String(s.target);
  w.KnownKey("t");
  w.BeginArray();
  for (int64_t t : c.t) w.Int(t);
  w.EndArray();
  w.KnownKey("success_ratio");
  WriteNumbers(w, c.success);
  for (int f = 0; f < kFigureCount; ++f) {
    for (size_t p = 0; p < c.figures[f].size(); ++p) {
      w.Key(std::string(FigureName(f)) + kSuffix[p]);
      WriteNumbers(w, c.figures[f][p]);
    }
  }
  w.EndObject();
}

base::Error ReadRaw(
    Database& db, const std::string& sql, int64_t series, int64_t from, int64_t to,
    int64_t rolled_bit,
    const std::function<void(int64_t, bool,
                             const std::array<std::optional<int64_t>, kFigureCount>&)>& each) {
  auto st = Statement::Prepare(db, sql.c_str());
  if (!st) return st.error();
  st->Bind(1, from).Bind(2, to).Bind(3, series).Bind(4, rolled_bit);
  for (;;) {
    auto row = st->Step();
    if (!row) return row.error();
    if (!*row) return {};
    std::array<std::optional<int64_t>, kFigureCount> values;
    for (int f = 0; f < kFigureCount; ++f) values[f] = st->OptionalInt(2 + f);
    each(st->Int(0), st->Int(1) != 0, values);
  }
}

}  // namespace

base::Expected<std::string> Answer(Database& db, const Settings& s, const QueryRequest& req,
                                   int64_t now) {
  auto count_st =
      Statement::Prepare(db, "SELECT count(*) FROM collections WHERE t BETWEEN ?1 AND ?2");
  if (!count_st) return base::Fail(count_st.error());
  count_st->Bind(1, req.from).Bind(2, req.to);
  auto counted = count_st->Step();
  if (!counted) return base::Fail(counted.error());
  const Resolution res = ChooseResolution(s, req.from, req.to, count_st->Int(0), now);

  std::vector<SeriesRow> series;
  {
    auto st = Statement::Prepare(
        db,
        "SELECT id, type, name, target FROM series WHERE (?1 = '' OR type = ?1) AND "
        "(?2 = '' OR name = ?2) AND (?3 = '' OR target = ?3) ORDER BY type, name, target, id");
    if (!st) return base::Fail(st.error());
    st->Bind(1, req.type).Bind(2, req.name).Bind(3, req.target);
    for (;;) {
      auto row = st->Step();
      if (!row) return base::Fail(row.error());
      if (!*row) break;
      series.push_back({st->Int(0), st->Text(1), st->Text(2), st->Text(3)});
    }
  }

  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.KnownKey("from");
  w.Int(req.from);
  w.KnownKey("to");
  w.Int(req.to);
  w.KnownKey("step_seconds");
  w.Int(res.step);
  w.KnownKey("series");
  w.BeginArray();

  // Raw results of collections in the range, in time order; with a rolled bit, only those
  // the rollup does not hold yet.
  const std::string raw_sql =
      "SELECT c.t, r.success, " + sql::FigureColumns(false) +
      " FROM collections c JOIN results r ON r.collection = c.id WHERE c.t BETWEEN ?1 AND ?2 "
      "AND r.series = ?3 AND (c.rolled & ?4) = 0 ORDER BY c.t, c.id";

  for (const SeriesRow& row : series) {
    Columns cols;
    if (res.tier < 0) {
      base::Error err = ReadRaw(
          db, raw_sql, row.id, req.from, req.to, 0,
          [&](int64_t t, bool ok, const std::array<std::optional<int64_t>, kFigureCount>& v) {
            Summary one{.count = 1, .failures = ok ? 0 : 1};
            for (int f = 0; f < kFigureCount; ++f)
              if (v[f]) one.figures[f] = FigureSummary{*v[f], *v[f], *v[f], *v[f]};
            AppendPoint(cols, t, one, true);
          });
      if (err) return base::Fail(std::move(err));
    } else {
      std::map<int64_t, Bucket> points;
      const int64_t tier_step = kTierSeconds[res.tier];
      const std::string sql_rows = "SELECT t, n, failures, " + sql::FigureColumns(true) + " FROM " +
                                   kRollupTables[res.tier] +
                                   " WHERE t BETWEEN ?1 AND ?2 AND series = ?3";
      auto st = Statement::Prepare(db, sql_rows.c_str());
      if (!st) return base::Fail(st.error());
      st->Bind(1, BucketStart(req.from, tier_step)).Bind(2, req.to).Bind(3, row.id);
      for (;;) {
        auto r = st->Step();
        if (!r) return base::Fail(r.error());
        if (!*r) break;
        Summary sum{.count = st->Int(1), .failures = st->Int(2)};
        for (int f = 0; f < kFigureCount; ++f) {
          // Columns in the order min, avg, max, p95.
          const int c = 3 + 4 * f;
          if (st->IsNull(c)) continue;
          sum.figures[f] =
              FigureSummary{st->Int(c), st->Int(c + 1), st->Int(c + 2), st->Int(c + 3)};
        }
        points[BucketStart(st->Int(0), res.step)].AddSummary(sum);
      }
      // The buckets under way are still raw.
      base::Error err = ReadRaw(
          db, raw_sql, row.id, BucketStart(req.from, tier_step), req.to, int64_t{1} << res.tier,
          [&](int64_t t, bool ok, const std::array<std::optional<int64_t>, kFigureCount>& v) {
            points[BucketStart(t, res.step)].AddResult(ok, v);
          });
      if (err) return base::Fail(std::move(err));
      for (auto& [t, b] : points) AppendPoint(cols, t, b.Finish(), false);
    }
    if (!cols.t.empty()) WriteSeries(w, row, cols);
  }
  w.EndArray();

  w.KnownKey("verdicts");
  w.BeginArray();
  auto vst = Statement::Prepare(
      db,
      "SELECT start, end, layer FROM verdicts WHERE end >= ?1 AND start <= ?2 ORDER BY start, id");
  if (!vst) return base::Fail(vst.error());
  vst->Bind(1, req.from).Bind(2, req.to);
  for (;;) {
    auto r = vst->Step();
    if (!r) return base::Fail(r.error());
    if (!*r) break;
    w.BeginObject();
    w.KnownKey("from");
    w.Int(vst->Int(0));
    w.KnownKey("to");
    w.Int(vst->Int(1));
    w.KnownKey("layer");
    w.String(vst->Text(2));
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  if (base::Error err = w.error()) return base::Fail(std::move(err));
  return out;
}

namespace {
std::string EmptyAnswer(const Settings& s, const QueryRequest& req, int64_t now) {
  std::string out;
  model::JsonWriter w(out);
  w.BeginObject();
  w.KnownKey("from");
  w.Int(req.from);
  w.KnownKey("to");
  w.Int(req.to);
  w.KnownKey("step_seconds");
  w.Int(ChooseResolution(s, req.from, req.to, 0, now).step);
  w.KnownKey("series");
  w.BeginArray();
  w.EndArray();
  w.KnownKey("verdicts");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  return out;
}
}  // namespace

base::Expected<std::string> AnswerFromFile(const Settings& s, const QueryRequest& req,
                                           int64_t now) {
  if (auto stamp = platform::StampOf(s.path);
      !stamp && stamp.error().kind() == base::ErrorKind::kNotFound)
    return EmptyAnswer(s, req, now);
  // A reader in write-ahead-log mode never waits for the writer; a short wait covers the
  // moment another connection recovers or checkpoints the log.
  auto db = Database::Open(s.path, {.read_only = true, .busy_timeout_ms = 200, .cache_kib = 512});
  if (!db) return base::Fail(db.error());
  // One snapshot for the whole answer.
  if (base::Error err = db->Exec("BEGIN")) return base::Fail(std::move(err));
  auto tables = db->QueryInt("SELECT count(*) FROM sqlite_schema WHERE name = 'verdicts'");
  if (!tables) return base::Fail(tables.error());
  if (*tables == 0) return EmptyAnswer(s, req, now);
  auto answer = Answer(*db, s, req, now);
  (void)db->Exec("COMMIT");
  return answer;
}

}  // namespace tna::history
