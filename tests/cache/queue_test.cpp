#include "cache/queue.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cache/line_reader.h"
#include "cache/rewrite.h"
#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "support/files.h"

namespace tna::cache {
namespace {

namespace fsys = std::filesystem;
using base::Context;
using model::Payload;
using tna::testing::SlurpIfPresent;
using tna::testing::WriteText;

const char* const kNotAllSent = "some cached payloads could not be sent";

Payload Make(const std::string& id, const std::string& name = "office") {
  Payload p;
  p.AgentID = id;
  p.AgentName = name;
  p.Hostname = "host-" + id;
  p.OS = "linux";
  p.OSVersion = "amd64";
  p.Timestamp = model::Time{63'850'000'000, 250'000'000, 0};
  model::Result r;
  r.Type = "ping";
  r.Name = "gw <lan>";
  r.Target = "10.0.0.1";
  r.Success = true;
  r.LatencyMS = 1.25;
  p.Results = std::vector<model::Result>{r};
  return p;
}

std::string Enc(const Payload& p) {
  auto text = model::EncodePayload(p);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : std::string();
}
std::string Line(const Payload& p) { return Enc(p) + "\n"; }

// A send that records what it was given and refuses the chosen agent identifiers.
struct Sender {
  std::set<std::string> failing;
  std::vector<std::string> seen;
  Queue::SendFn Fn() {
    return [this](const Context&, const Payload& p) {
      seen.push_back(p.AgentID);
      return failing.count(p.AgentID) ? base::Error("server said no") : base::Error();
    };
  }
};

// The payloads that decode from the file's lines, in order.
std::vector<Payload> Records(const std::string& path) {
  std::vector<Payload> out;
  std::istringstream lines(SlurpIfPresent(path).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (auto p = model::DecodePayload(line)) out.push_back(std::move(*p));
  }
  return out;
}

unsigned PermsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    path_ = dir_ + "/agent-cache.jsonl";
  }
  void TearDown() override { ::umask(old_umask_); }

  tna::testing::ScratchDir scratch_{"tna-cache"};
  const std::string dir_ = scratch_.path().string();
  std::string path_;
  mode_t old_umask_ = 0;
};

TEST_F(QueueTest, MissingFileIsAnEmptyQueue) {
  Queue q(path_);
  EXPECT_EQ(q.Len(), 0);
  Sender s;
  auto [sent, err] = q.Flush(Context::Background(), s.Fn());
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(err) << err.text();
  EXPECT_TRUE(s.seen.empty());
  EXPECT_FALSE(fsys::exists(path_));
  EXPECT_FALSE(Rewrite(path_).Commit());
  EXPECT_FALSE(fsys::exists(path_));
}

TEST_F(QueueTest, EnqueueCreatesDirectoryAndAppendsRecords) {
  const std::string nested = dir_ + "/data/cache";
  Queue q(nested + "/agent-cache.jsonl");
  const Payload a = Make("a"), b = Make("b");
  ASSERT_FALSE(q.Enqueue(a));
  ASSERT_FALSE(q.Enqueue(b));

  EXPECT_EQ(PermsOf(dir_ + "/data"), 0755u);
  EXPECT_EQ(PermsOf(nested), 0755u);
  EXPECT_EQ(PermsOf(q.path()), 0600u);
  // Compact JSON, one line feed each, the newest last.
  EXPECT_EQ(SlurpIfPresent(q.path()), Line(a) + Line(b));
  EXPECT_EQ(q.Len(), 2);
  EXPECT_EQ(Records(q.path()), (std::vector<Payload>{a, b}));
}

TEST_F(QueueTest, EnqueueWithoutPath) {
  Queue q("");
  base::Error err = q.Enqueue(Make("a"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "cache path is empty");
}

TEST_F(QueueTest, Flush) {
  const Payload a = Make("a"), b = Make("b"), c = Make("c");
  Payload z;
  z.AgentID = "z";
  z.Hostname = "h";
  const std::string three = Line(a) + Line(b) + Line(c);
  const std::string messy =
      "\n" + Enc(a) + "\r\n\r\n{not json\n\n" + Enc(b);  // last line unterminated
  const std::string oddly_typed =
      "{\"agent_id\":7}\n{ \"agent_id\": \"z\", \"hostname\": \"h\", \"extra\": {\"k\": [1]} }\n";
  const std::string junk_only = "\n\r\n  \n[1,2]\n{\n";

  const struct {
    const char* name;
    std::string content;
    std::set<std::string> failing;
    int64_t len;
    int64_t sent;
    std::string err;
    std::vector<std::string> seen;
    std::optional<std::string> after;  // nullopt: no file
  } cases[] = {
      {"second of three fails", three, {"b"}, 3, 2, kNotAllSent, {"a", "b", "c"}, Line(b)},
      {"all sent", three, {}, 3, 3, "", {"a", "b", "c"}, std::nullopt},
      {"all fail", three, {"a", "b", "c"}, 3, 0, kNotAllSent, {"a", "b", "c"}, three},
      {"blank, garbage and CR LF lines, sent", messy, {}, 2, 2, "", {"a", "b"}, std::nullopt},
      {"blank, garbage and CR LF lines, kept in canonical form",
       messy,
       {"a", "b"},
       2,
       0,
       kNotAllSent,
       {"a", "b"},
       Line(a) + Line(b)},
      {"wrong types dropped, unknown keys ignored",
       oddly_typed,
       {"z"},
       1,
       0,
       kNotAllSent,
       {"z"},
       Line(z)},
      {"only blank and garbage lines leave the file alone", junk_only, {}, 0, 0, "", {}, junk_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path_, c.content);
    Queue q(path_);
    EXPECT_EQ(q.Len(), c.len);
    Sender s{c.failing, {}};
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(static_cast<bool>(err), !c.err.empty());
    EXPECT_EQ(s.seen, c.seen);
    EXPECT_EQ(SlurpIfPresent(path_), c.after);
    EXPECT_FALSE(fsys::exists(path_ + ".tmp"));
    if (c.after && c.after != c.content) {
      EXPECT_EQ(PermsOf(path_), 0600u);
    }
  }
}

// A send that got no answer, or whose context ended, ends the pass: the collector would not
// take the next record either. What was not sent stays, in order, as it was; when nothing was
// sent the file is not even rewritten. A refusal (an answer) keeps only its own record.
TEST_F(QueueTest, FlushEndsAtASendWithoutAnswer) {
  using base::ErrorKind;
  const Payload a = Make("a"), b = Make("b"), c = Make("c");
  // Decodes, but not in the form the agent writes: shows whether a line was copied or rewritten.
  const std::string loose_d = "{ \"agent_id\": \"d\" }";
  Payload d;
  d.AgentID = "d";
  const std::string content = Line(a) + "{garbage\n" + Enc(b) + "\r\n\n" + Line(c) + loose_d + "\n";
  const struct {
    const char* name;
    std::map<std::string, ErrorKind> failing;
    std::vector<std::string> seen;
    int64_t sent;
    std::string after;
  } cases[] = {
      {"no answer at the first record", {{"a", ErrorKind::kNoAnswer}}, {"a"}, 0, content},
      {"a refusal, then no answer",
       {{"a", ErrorKind::kOther}, {"b", ErrorKind::kNoAnswer}},
       {"a", "b"},
       0,
       content},
      {"no answer after a record went out",
       {{"b", ErrorKind::kNoAnswer}},
       {"a", "b"},
       1,
       Line(b) + Line(c) + loose_d + "\n"},
      {"a stop after a record went out",
       {{"b", ErrorKind::kCanceled}},
       {"a", "b"},
       1,
       Line(b) + Line(c) + loose_d + "\n"},
      {"a deadline",
       {{"c", ErrorKind::kDeadlineExceeded}},
       {"a", "b", "c"},
       2,
       Line(c) + loose_d + "\n"},
      {"no answer at the last record",
       {{"d", ErrorKind::kNoAnswer}},
       {"a", "b", "c", "d"},
       3,
       Line(d)},
      {"refusals alone try every record",
       {{"b", ErrorKind::kOther}, {"c", ErrorKind::kOther}},
       {"a", "b", "c", "d"},
       2,
       Line(b) + Line(c)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path_, content);
    Queue q(path_);
    ASSERT_EQ(q.Len(), 4);
    std::vector<std::string> seen;
    auto [sent, err] = q.Flush(Context::Background(), [&](const Context&, const Payload& p) {
      seen.push_back(p.AgentID);
      auto f = c.failing.find(p.AgentID);
      return f == c.failing.end() ? base::Error() : base::Error("failed", f->second);
    });
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(err.text(), kNotAllSent);
    EXPECT_EQ(SlurpIfPresent(path_), c.after);
    EXPECT_FALSE(fsys::exists(path_ + ".tmp"));
    EXPECT_EQ(q.Len(), 4 - c.sent);
    EXPECT_EQ(Queue(path_).Len(), 4 - c.sent);
  }
}

// A stop that came before the flush: the first attempt fails at once and ends the pass, and
// every record stays where it was.
TEST_F(QueueTest, FlushWithCancelledContextKeepsEveryRecord) {
  const std::string three = Line(Make("a")) + Line(Make("b")) + Line(Make("c"));
  WriteText(path_, three);
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  std::vector<std::string> seen;
  auto [sent, err] = Queue(path_).Flush(ctx, [&](const Context& given, const Payload& p) {
    seen.push_back(p.AgentID);
    return given.Done() ? given.Err() : base::Error();
  });
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(err.text(), kNotAllSent);
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
  EXPECT_EQ(SlurpIfPresent(path_), three);
  EXPECT_EQ(Queue(path_).Len(), 3);
}

// Builds a record whose JSON is exactly `size` bytes by padding the agent name.
std::string RecordOfSize(size_t size) {
  const size_t base = Enc(Make("long", "")).size();
  std::string text = Enc(Make("long", std::string(size - base, 'x')));
  EXPECT_EQ(text.size(), size);
  return text;
}

// Lines far longer than any payload are read (600 DNS targets make a record of 97 KB); a line
// over the limit is skipped like one that does not decode, so the records around it still go
// out, the depth leaves it out, and the next rewrite drops it.
TEST_F(QueueTest, LineLengthLimit) {
  const size_t max = LineReader::kMaxLine;
  const Payload a = Make("a"), c = Make("c");
  const struct {
    const char* name;
    size_t size;
    const char* ending;
    bool readable;
  } cases[] = {
      {"a record of 97 KB", 97'000, "\n", true},
      {"a line at the limit and LF", max, "\n", true},
      {"a line over the limit and LF", max + 1, "\n", false},
      {"a line at the limit at the end without LF", max, "", true},
      {"a line over the limit at the end without LF", max + 1, "", false},
      {"a line at the limit with CR LF", max - 1, "\r\n", true},
      {"a line over the limit with CR LF", max, "\r\n", false},
  };
  // Encoded once; shorter ones drop padding from the name.
  const std::string longest = RecordOfSize(max + 1);
  const size_t name_at = longest.find("xxx");
  for (const auto& c_ : cases) {
    SCOPED_TRACE(c_.name);
    const bool last = *c_.ending == '\0';
    std::string record = longest;
    record.erase(name_at, longest.size() - c_.size);
    // The long line follows another record, so it straddles the read buffer's edge.
    WriteText(path_, Line(a) + record + c_.ending + (last ? "" : Line(c)));
    std::vector<std::string> want = {"a"};
    if (c_.readable) want.push_back("long");
    if (!last) want.push_back("c");
    Queue q(path_);
    EXPECT_EQ(q.Len(), static_cast<int64_t>(want.size()));
    Sender s;
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    EXPECT_EQ(sent, static_cast<int64_t>(want.size()));
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(s.seen, want);
    EXPECT_FALSE(fsys::exists(path_));
  }
}

// What the queue writes it can read back: a payload too long for that is refused.
TEST_F(QueueTest, EnqueueRefusesARecordTooLongToRead) {
  Queue q(path_);
  ASSERT_FALSE(q.Enqueue(Make("a")));
  base::Error err = q.Enqueue(Make("huge", std::string(LineReader::kMaxLine, 'x')));
  EXPECT_EQ(err.text(), "payload too long for the cache");
  EXPECT_EQ(SlurpIfPresent(path_), Line(Make("a")));
  EXPECT_EQ(q.Len(), 1);
}

// The depth is remembered between calls and must follow every change of the file: the queue's
// own appends and flushes, and changes made behind its back.
TEST_F(QueueTest, LenFollowsTheFile) {
  const Payload a = Make("a"), b = Make("b"), c = Make("c");
  Queue q(path_);
  const struct {
    const char* name;
    std::function<void()> change;
    int64_t len;
  } steps[] = {
      {"no file", [] {}, 0},
      {"first append", [&] { ASSERT_FALSE(q.Enqueue(a)); }, 1},
      {"second append", [&] { ASSERT_FALSE(q.Enqueue(b)); }, 2},
      {"an append by another queue", [&] { ASSERT_FALSE(Queue(path_).Enqueue(c)); }, 3},
      {"a garbage line written by someone else",
       [&] { std::ofstream(path_, std::ios::app) << "{x\n"; }, 3},
      {"replaced by another file",
       [&] {
         WriteText(path_ + ".new", Line(c));
         fsys::rename(path_ + ".new", path_);
       },
       1},
      {"an append after the replacement", [&] { ASSERT_FALSE(q.Enqueue(a)); }, 2},
      {"rewritten in place to the same size, later",
       [&] {
         std::string text = *SlurpIfPresent(path_);
         text[0] = 'x';  // the first record no longer decodes
         const auto before = fsys::last_write_time(path_);
         std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary) << text;
         // The stamp's clock may not have moved yet; an edit by hand comes later anyway.
         fsys::last_write_time(path_, before + std::chrono::seconds(1));
       },
       1},
      {"a flush that keeps one",
       [&] {
         ASSERT_FALSE(q.Enqueue(b));
         Sender s{{"a"}, {}};
         (void)q.Flush(Context::Background(), s.Fn());
       },
       1},
      {"truncated by someone else", [&] { WriteText(path_, ""); }, 0},
      {"an append to the empty file", [&] { ASSERT_FALSE(q.Enqueue(c)); }, 1},
      {"a flush that sends all",
       [&] {
         Sender s;
         (void)q.Flush(Context::Background(), s.Fn());
       },
       0},
      {"an append after that", [&] { ASSERT_FALSE(q.Enqueue(c)); }, 1},
      {"removed by someone else", [&] { fsys::remove(path_); }, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(q.Len(), step.len);
    EXPECT_EQ(q.Len(), step.len);  // answered from the memo this time
    EXPECT_EQ(Queue(path_).Len(), step.len);
    EXPECT_EQ(static_cast<int64_t>(Records(path_).size()), step.len);
  }
}

// Many records across many read-buffer refills come back complete and in order.
TEST_F(QueueTest, LargeFileKeepsOrder) {
  Queue q(path_);
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) {
    ids.push_back("id" + std::to_string(i));
    ASSERT_FALSE(q.Enqueue(Make(ids.back(), std::string(static_cast<size_t>(i) * 7 % 1500, 'n'))));
  }
  ASSERT_GT(fsys::file_size(path_), 4 * 65536u);
  EXPECT_EQ(q.Len(), 300);
  Sender s;
  for (int i = 0; i < 300; i += 2) s.failing.insert(ids[static_cast<size_t>(i)]);
  auto [sent, err] = q.Flush(Context::Background(), s.Fn());
  EXPECT_EQ(sent, 150);
  EXPECT_EQ(s.seen, ids);
  auto left = Records(path_);
  ASSERT_EQ(left.size(), 150u);
  for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].AgentID, ids[2 * i]);
}

TEST_F(QueueTest, PlatformErrorsPassThrough) {
  const std::string blocker = dir_ + "/blocker";
  WriteText(blocker, "a file where a directory should be");
  const std::string as_dir = dir_ + "/cache-as-dir";
  fsys::create_directory(as_dir);
  const struct {
    std::string path;
    std::string enqueue_err;
    std::string flush_err;
  } cases[] = {
      {blocker + "/agent-cache.jsonl", "mkdir " + blocker + ": not a directory",
       "open " + blocker + "/agent-cache.jsonl: not a directory"},
      {as_dir, "open " + as_dir + ": is a directory", "read " + as_dir + ": is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Queue q(c.path);
    EXPECT_EQ(q.Enqueue(Make("a")).text(), c.enqueue_err);
    EXPECT_EQ(q.Len(), 0);
    Sender s;
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(err.text(), c.flush_err);
    EXPECT_TRUE(s.seen.empty());
  }
}

// When the rewrite cannot happen the old file stays, sent records included: resending
// beats losing.
TEST_F(QueueTest, FailedRewriteKeepsCacheFile) {
  const std::string three = Line(Make("a")) + Line(Make("b")) + Line(Make("c"));
  WriteText(path_, three);
  fsys::create_directory(path_ + ".tmp");
  Sender s{{"b"}, {}};
  auto [sent, err] = Queue(path_).Flush(Context::Background(), s.Fn());
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(err.text(), "open " + path_ + ".tmp: is a directory");
  EXPECT_EQ(SlurpIfPresent(path_), three);
}

TEST_F(QueueTest, RewriteEncodeErrorLeavesTwinAndCache) {
  const std::string old = Line(Make("old"));
  WriteText(path_, old);
  Payload bad = Make("bad");
  bad.System.CPU.Load1 = std::nan("");
  const std::string want = model::EncodePayload(bad).error().text();
  ASSERT_FALSE(want.empty());

  Rewrite rewrite(path_);
  rewrite.Keep(Make("a"));
  rewrite.Keep(bad);
  rewrite.Keep(Make("c"));
  base::Error err = rewrite.Commit();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), want);
  EXPECT_EQ(SlurpIfPresent(path_), old);
  EXPECT_TRUE(fsys::exists(path_ + ".tmp"));
}

TEST_F(QueueTest, FlushReplacesStaleTwin) {
  const Payload a = Make("a"), b = Make("b");
  WriteText(path_, Line(a) + Line(b));
  WriteText(path_ + ".tmp", std::string(100000, 's'));  // left by a crash mid-rewrite
  Sender s{{"b"}, {}};
  auto [sent, err] = Queue(path_).Flush(Context::Background(), s.Fn());
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(SlurpIfPresent(path_), Line(b));
  EXPECT_FALSE(fsys::exists(path_ + ".tmp"));
}

// A record torn by a crash or a full disk (no line feed at the end of the file) is ended
// before the next append, so it cannot swallow the new record.
TEST_F(QueueTest, EnqueueEndsATornRecordFirst) {
  const Payload a = Make("a"), b = Make("b");
  const std::string torn = Enc(a).substr(0, 40);
  const struct {
    const char* name;
    std::string before;
    std::string after;
    std::vector<std::string> records;
  } cases[] = {
      {"only a torn record", torn, torn + "\n" + Line(b), {"b"}},
      {"a whole record after a torn one",
       Line(a) + torn,
       Line(a) + torn + "\n" + Line(b),
       {"a", "b"}},
      {"a last record without its line feed", Enc(a), Line(a) + Line(b), {"a", "b"}},
      {"a carriage return at the end", Enc(a) + "\r", Enc(a) + "\r\n" + Line(b), {"a", "b"}},
      {"an empty file", "", Line(b), {"b"}},
      {"a whole record", Line(a), Line(a) + Line(b), {"a", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path_, c.before);
    Queue q(path_);
    // Counted first, so the append has a depth to add to.
    EXPECT_EQ(q.Len(), static_cast<int64_t>(c.records.size()) - 1);
    ASSERT_FALSE(q.Enqueue(b));
    EXPECT_EQ(SlurpIfPresent(path_), c.after);
    EXPECT_EQ(q.Len(), static_cast<int64_t>(c.records.size()));
    EXPECT_EQ(Queue(path_).Len(), static_cast<int64_t>(c.records.size()));
    Sender s;
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    EXPECT_EQ(s.seen, c.records);
    EXPECT_FALSE(err) << err.text();
  }
}

// Until the flush's last step the cache file is untouched, so a crash at any send loses
// nothing; the records kept so far are already in the twin.
TEST_F(QueueTest, CacheFileStaysWholeUntilTheFlushEnds) {
  std::string content;
  std::vector<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    ids.push_back("id" + std::to_string(i));
    content += Line(Make(ids.back()));
  }
  WriteText(path_, content);
  size_t calls = 0;
  auto [sent, err] =
      Queue(path_).Flush(Context::Background(), [&](const Context&, const Payload& p) {
        EXPECT_EQ(SlurpIfPresent(path_), content) << "at " << p.AgentID;
        ++calls;
        return calls % 2 ? base::Error("refused") : base::Error();
      });
  EXPECT_EQ(calls, ids.size());
  EXPECT_EQ(sent, 25);
  auto left = Records(path_);
  ASSERT_EQ(left.size(), 25u);
  for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].AgentID, ids[2 * i]);
}

// kill -9 at random moments of a flush: every record is either accepted by the "server" (a
// pipe to this process) or still in the cache file afterwards. Duplicates are allowed.
TEST_F(QueueTest, KilledFlushLosesNothing) {
  const int n = 400;
  std::string content;
  for (int i = 0; i < n; ++i)
    content +=
        Line(Make("id" + std::to_string(i), std::string(static_cast<size_t>(i % 7) * 100, 'x')));
  std::mt19937 rng(11);
  // The first round runs to its end and tells how long a whole flush takes here.
  std::chrono::microseconds whole{0};
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteText(path_, content);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      Queue(path_).Flush(Context::Background(), [&](const Context&, const Payload& p) {
        if (std::hash<std::string>{}(p.AgentID) % 3 == 0) return base::Error("refused");
        std::string accepted = p.AgentID + "\n";
        if (::write(fds[1], accepted.data(), accepted.size()) < 0) ::_exit(3);
        return base::Error();
      });
      ::_exit(0);
    }
    ::close(fds[1]);
    if (round > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (whole.count() + 1)));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (round == 0)
      whole = std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start);
    std::set<std::string> have;
    char buf[4096];
    std::string got;
    for (ssize_t r; (r = ::read(fds[0], buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(r));
    ::close(fds[0]);
    std::istringstream accepted(got);
    for (std::string id; std::getline(accepted, id);) have.insert(id);
    for (const Payload& p : Records(path_)) have.insert(p.AgentID);
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(have.count("id" + std::to_string(i))) << "id" << i << " lost";
  }
}

// The flush holds one record at a time: the heap does not grow with the backlog.
TEST_F(QueueTest, FlushMemoryDoesNotGrowWithTheBacklog) {
  if (::mallinfo2().uordblks == 0) GTEST_SKIP() << "no allocator statistics in this build";
  std::string content;
  for (int i = 0; i < 4000; ++i)
    content += Line(Make("id" + std::to_string(i), std::string(1000, 'n')));
  WriteText(path_, content);
  const size_t before = ::mallinfo2().uordblks;
  size_t peak = before;
  auto [sent, err] = Queue(path_).Flush(Context::Background(), [&](const Context&, const Payload&) {
    peak = std::max(peak, ::mallinfo2().uordblks);
    return base::Error("refused");
  });
  EXPECT_EQ(sent, 0);
  // The file holds about 5 MiB of records; reading buffers and one record need far less.
  EXPECT_LT(peak - before, 1u << 20) << "peak heap growth " << (peak - before) << " bytes";
  EXPECT_EQ(Records(path_).size(), 4000u);
}

}  // namespace
}  // namespace tna::cache
