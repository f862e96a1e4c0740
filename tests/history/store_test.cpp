// The history store in process: rollups, retention, the size cap, damaged and foreign files, a
// busy database, clock jumps, and the writer's pauses.
#include "history/store.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "history/writer.h"

namespace tna::history {
namespace {

using namespace testing;

constexpr int64_t kT0 = 1714521600;  // 2024-05-01T00:00:00Z, on an hour

class StoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  Settings settings{.path = dir.File("history.db")};

  Store Open() {
    auto s = Store::Open(settings);
    EXPECT_TRUE(s) << s.error().text();
    return std::move(*s);
  }
};

TEST_F(StoreTest, AnEndedBucketIsRolledUpWithCountFailuresAndFigures) {
  Store s = Open();
  // Twenty collections in the first five minutes: latencies 1..20 ms, the last two failed.
  for (int i = 0; i < 20; ++i) {
    const bool ok = i < 18;
    ASSERT_FALSE(s.Write(At(kT0 + i * 15, {Ping("a", ok ? i + 1 : 0, ok ? 0 : 100, ok)})));
  }
  EXPECT_TRUE(Rows(settings.path, "SELECT * FROM rollup_5m").empty())
      << "a bucket under way is not rolled";
  ASSERT_FALSE(s.Write(At(kT0 + 300, {Ping("a", 50)})));

  auto rows = Rows(settings.path,
                   "SELECT t, n, failures, latency_min, latency_avg, latency_max, latency_p95, "
                   "loss_min, loss_avg, loss_max, loss_p95, jitter_avg FROM rollup_5m");
  ASSERT_EQ(rows.size(), 1u);
  // Latency over the 18 that answered: 1..18 ms; nearest-rank 95th percentile of 18 is the
  // 18th. Loss over all 20: two at 100 %.
  EXPECT_EQ(rows[0], (std::vector<int64_t>{kT0, 20, 2, 1000, 9500, 18000, 18000, 0, 1000, 10000,
                                           10000, -1}));
}

TEST_F(StoreTest, PercentileIsNearestRank) {
  struct Case {
    std::vector<double> ms;
    int64_t p95_us;
  } cases[] = {
      {{5}, 5000},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 19000},
      // One slow answer in 21 is above the 95th percentile; two in 20 are not.
      {{100, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1000},
      {{100, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 100}, 100000},
      {{3, 1, 2}, 3000},
  };
  int64_t t = kT0;
  Store s = Open();
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.ms.size(); ++i)
      ASSERT_FALSE(s.Write(At(t + int64_t(i), {Ping("p", c.ms[i])})));
    t += 300;
    ASSERT_FALSE(s.Write(At(t, {})));
    auto rows =
        Rows(settings.path,
             ("SELECT latency_p95 FROM rollup_5m WHERE t = " + std::to_string(t - 300)).c_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.p95_us) << c.ms.size() << " values";
  }
}

TEST_F(StoreTest, HourlyRollupComesFromTheRawCollections) {
  Store s = Open();
  for (int m = 0; m < 60; ++m) ASSERT_FALSE(s.Write(At(kT0 + m * 60, {Web("w", 100 + m)})));
  ASSERT_FALSE(s.Write(At(kT0 + 3600, {Web("w", 1)})));
  auto hour =
      Rows(settings.path, "SELECT n, total_min, total_avg, total_max, total_p95 FROM rollup_1h");
  ASSERT_EQ(hour.size(), 1u);
  EXPECT_EQ(hour[0], (std::vector<int64_t>{60, 100000, 129500, 159000, 156000}));
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM rollup_5m")[0][0], 12);
}

TEST_F(StoreTest, RetentionKeepsEachResolutionItsTime) {
  settings.raw_seconds = 2 * kHour;
  settings.rollup_5m_seconds = 1 * kDay;
  settings.rollup_1h_seconds = 2 * kDay;
  Store s = Open();
  // Three days at one collection per five minutes.
  const int64_t end = kT0 + 3 * kDay;
  for (int64_t t = kT0; t <= end; t += 300) ASSERT_FALSE(s.Write(At(t, {Ping("a", 10)})));

  struct Case {
    const char* sql;
    int64_t oldest_at_least;
  } cases[] = {
      {"SELECT min(t) FROM collections", end - 2 * kHour - 300},
      {"SELECT min(t) FROM rollup_5m", end - kDay - 300},
      {"SELECT min(t) FROM rollup_1h", end - 2 * kDay - kHour},
  };
  for (const Case& c : cases) {
    const int64_t oldest = Rows(settings.path, c.sql)[0][0];
    EXPECT_GE(oldest, c.oldest_at_least) << c.sql;
    EXPECT_LE(oldest, c.oldest_at_least + kHour) << c.sql << ": more was dropped than due";
  }
  // Results leave with their collections.
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM results")[0][0],
            Rows(settings.path, "SELECT count(*) FROM collections")[0][0]);
}

TEST_F(StoreTest, RawCollectionsStayUntilBothRollupsHoldThem) {
  settings.raw_seconds = kHour;
  Store s = Open();
  ASSERT_FALSE(s.Write(At(kT0, {Ping("a", 10)})));
  ASSERT_FALSE(s.Write(At(kT0 + 60, {Ping("a", 20)})));
  // A day later (the agent was off): the old hour is rolled first, then its raw rows go.
  ASSERT_FALSE(s.Write(At(kT0 + kDay, {Ping("a", 30)})));
  EXPECT_EQ(Rows(settings.path, "SELECT n, latency_avg FROM rollup_1h WHERE t = 1714521600"),
            (std::vector<std::vector<int64_t>>{{2, 15000}}));
  EXPECT_EQ(Rows(settings.path, "SELECT t FROM collections"),
            (std::vector<std::vector<int64_t>>{{kT0 + kDay}}));
}

TEST_F(StoreTest, ClockJumpsNeitherLoseNorCountTwice) {
  Store s = Open();
  int64_t written = 0;
  auto write = [&](int64_t t) {
    ASSERT_FALSE(s.Write(At(t, {Ping("a", 10)})));
    ++written;
  };
  for (int i = 0; i < 30; ++i) write(kT0 + 2 * kHour + i * 60);
  // Back by an hour and a half (into buckets already rolled and ones never seen), then forward
  // past where the clock was, then a leap of a day.
  for (int i = 0; i < 20; ++i) write(kT0 + kHour / 2 + i * 60);
  for (int i = 0; i < 20; ++i) write(kT0 + 2 * kHour + 25 * 60 + i * 60);
  write(kT0 + 2 * kDay);

  const auto total = [&](const char* table) {
    return Rows(settings.path, (std::string("SELECT sum(n) FROM ") + table + " WHERE t < " +
                                std::to_string(kT0 + 2 * kDay))
                                   .c_str())[0][0];
  };
  EXPECT_EQ(total("rollup_5m"), written - 1);
  EXPECT_EQ(total("rollup_1h"), written - 1);
  // The minutes written twice (2:25 to 2:29) share their bucket.
  EXPECT_EQ(Rows(settings.path, "SELECT n FROM rollup_5m WHERE t = 1714530300")[0][0], 10);
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM collections WHERE rolled <> 3")[0][0], 1);
}

TEST_F(StoreTest, SizeCapDropsTheOldestFirst) {
  settings.max_bytes = 2 << 20;
  settings.raw_seconds = 365 * kDay;  // only the cap bounds the raw rows here
  settings.rollup_5m_seconds = 365 * kDay;
  Store s = Open();
  std::vector<ResultFigures> results;
  for (int i = 0; i < 20; ++i) results.push_back(Web("site" + std::to_string(i), 100 + i));
  int64_t t = kT0;
  for (int i = 0; i < 4000; ++i, t += 60) {
    ASSERT_FALSE(s.Write(At(t, results))) << i;
  }
  auto used = s.UsedBytes();
  ASSERT_TRUE(used);
  EXPECT_LE(*used, settings.max_bytes - kWalBudgetBytes);
  EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(settings.path)),
            settings.max_bytes - kWalBudgetBytes);
  const int64_t oldest = Rows(settings.path, "SELECT min(t) FROM collections")[0][0];
  EXPECT_GT(oldest, kT0) << "nothing was dropped";
  // The newest collections are all there.
  EXPECT_EQ(
      Rows(
          settings.path,
          ("SELECT count(*) FROM collections WHERE t >= " + std::to_string(t - 600)).c_str())[0][0],
      10);
}

TEST_F(StoreTest, DamagedOrForeignFilesAreMovedAside) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"text", [](const std::string& p) { std::ofstream(p) << "not a database at all\n"; }},
      {"foreign database",
       [](const std::string& p) {
         auto db = Database::Open(p, {});
         ASSERT_TRUE(db);
         ASSERT_FALSE(db->Exec("CREATE TABLE notes (x); INSERT INTO notes VALUES (1);"));
       }},
      {"damaged history",
       [this](const std::string& p) {
         {
           Store s = Open();
           for (int i = 0; i < 400; ++i)
             ASSERT_FALSE(s.Write(At(kT0 + i * 60, {Ping("a", 10), Web("b", 20)})));
         }
         std::filesystem::remove(p + "-wal");
         std::filesystem::remove(p + "-shm");
         // Garbage over a page in the middle of the file.
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(3 * kPageBytes);
         f << std::string(kPageBytes, '\x5a');
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    c.make(settings.path);
    std::string note;
    auto s = Store::Open(settings, &note);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_NE(note.find("moved to " + settings.path + ".bad-"), std::string::npos) << note;
    ASSERT_FALSE(s->Write(At(kT0, {Ping("a", 10)})));
    int bad = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      bad += e.path().filename().string().starts_with("history.db.bad-") &&
             !e.path().string().ends_with("-wal");
    EXPECT_EQ(bad, 1);
    EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM collections")[0][0], 1);
  }
}

TEST_F(StoreTest, AKillDuringWritesLosesAtMostTheCollectionUnderWay) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(settings.path + suffix);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto s = Store::Open(settings);
      if (!s) _exit(2);
      for (int64_t i = 0;; ++i) (void)s->Write(At(kT0 + i * 60, {Ping("a", 10), Web("b", 20)}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
    std::string note;
    auto s = Store::Open(settings, &note);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(note, "") << "the file stays readable";
    // Every collection kept is whole, and they run without a gap up to the last one (the
    // oldest may have left already: the writes cover days of collections).
    const auto rows = Rows(settings.path, "SELECT count(*), min(t), max(t) FROM collections");
    const int64_t n = rows[0][0];
    ASSERT_GT(n, 0);
    EXPECT_EQ(rows[0][2] - rows[0][1], (n - 1) * 60);
    EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM results")[0][0], 2 * n);
    // And the next collection goes on from there.
    EXPECT_FALSE(s->Write(At(rows[0][2] + 60, {Ping("a", 10)})));
  }
}

TEST_F(StoreTest, AHistoryFileIsKeptAcrossOpens) {
  {
    Store s = Open();
    ASSERT_FALSE(s.Write(At(kT0, {Ping("a", 10)})));
  }
  std::string note;
  Store s = *Store::Open(settings, &note);
  EXPECT_EQ(note, "");
  ASSERT_FALSE(s.Write(At(kT0 + 60, {Ping("a", 10)})));
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM collections")[0][0], 2);
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM series")[0][0], 1);
}

TEST_F(StoreTest, ABusyDatabaseFailsTheWriteInsteadOfWaiting) {
  Store s = Open();
  ASSERT_FALSE(s.Write(At(kT0, {Ping("a", 10)})));
  // Another agent's connection holds the write lock.
  auto other = Database::Open(settings.path, {});
  ASSERT_TRUE(other);
  ASSERT_FALSE(other->Exec("BEGIN IMMEDIATE"));
  base::Error err = s.Write(At(kT0 + 60, {Ping("a", 10)}));
  ASSERT_TRUE(err);
  EXPECT_EQ(s.trouble(), Trouble::kBusy) << err.text();
  ASSERT_FALSE(other->Exec("COMMIT"));
  EXPECT_FALSE(s.Write(At(kT0 + 120, {Ping("a", 10)})));
  EXPECT_EQ(Rows(settings.path, "SELECT count(*) FROM collections")[0][0], 2);
}

TEST_F(StoreTest, WriterLogsOnceWhileBusyAndGoesOnAfterwards) {
  { Store s = Open(); }
  auto other = Database::Open(settings.path, {});
  ASSERT_TRUE(other);
  ::testing::internal::CaptureStderr();
  {
    Writer w(settings);
    ASSERT_FALSE(other->Exec("BEGIN IMMEDIATE"));
    for (int i = 0; i < 3; ++i) w.Add(At(kT0 + i * 60, {Ping("a", 10)}));
    w.Drain();
    ASSERT_FALSE(other->Exec("COMMIT"));
    w.Add(At(kT0 + 180, {Ping("a", 10)}));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("another agent on the same folder?"), std::string::npos) << log;
  EXPECT_EQ(Rows(settings.path, "SELECT t FROM collections"),
            (std::vector<std::vector<int64_t>>{{kT0 + 180}}));
}

// A folder of its own mounted in a mount namespace of this process: read-only, or small
// enough to fill.
class MountedFolder {
 public:
  MountedFolder(const std::filesystem::path& where, const std::string& options) : where_(where) {
    static bool unshared = unshare(CLONE_NEWNS) == 0 &&
                           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    ok_ = unshared && mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~MountedFolder() {
    if (ok_) umount2(where_.c_str(), MNT_DETACH);
  }
  bool ok() const { return ok_; }
  void ReadOnly() {
    ok_ = ok_ && mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path where_;
  bool ok_ = false;
};

TEST_F(StoreTest, WriterPausesOnAFullDiskOrAReadOnlyFolderWithOneLine) {
  struct Case {
    const char* name;
    bool read_only;
    const char* reason;
  } cases[] = {
      {"full disk", false, "full"},
      {"read-only folder", true, "readonly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = dir.path() / c.name;
    std::filesystem::create_directories(folder);
    MountedFolder m(folder, "size=256k");
    if (!m.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    Settings s = settings;
    s.path = (folder / "history.db").string();
    if (c.read_only) {
      m.ReadOnly();
      ASSERT_TRUE(m.ok());
    }
    std::vector<ResultFigures> results;
    for (int i = 0; i < 20; ++i) results.push_back(Web("site" + std::to_string(i), 100 + i));
    ::testing::internal::CaptureStderr();
    {
      Writer w(s);
      for (int i = 0; i < 400; ++i) {
        w.Add(At(kT0 + i * 60, results));
        w.Drain();
      }
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("history paused: "), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tna::history
