#include "cache/queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/json.h"

namespace tna::cache {
namespace {

namespace fsys = std::filesystem;
using model::Payload;
using platform::Context;

const char* const kNotAllSent = "some cached payloads could not be sent";
const char* const kTooLong = "bufio.Scanner: token too long";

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
      return failing.count(p.AgentID) ? Error("server said no") : Error();
    };
  }
};

std::optional<std::string> ReadIfExists(const std::string& path) {
  if (!fsys::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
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
    char tmpl[] = "/tmp/tna-cache-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/agent-cache.jsonl";
  }
  void TearDown() override {
    std::error_code ec;
    fsys::remove_all(dir_, ec);
    ::umask(old_umask_);
  }

  std::string dir_;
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
  EXPECT_FALSE(q.rewrite({}));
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
  EXPECT_EQ(ReadIfExists(q.path()), Line(a) + Line(b));
  EXPECT_EQ(q.Len(), 2);
  auto all = q.readAll();
  ASSERT_TRUE(all) << all.error().text();
  EXPECT_EQ(*all, (std::vector<Payload>{a, b}));
}

TEST_F(QueueTest, EnqueueWithoutPath) {
  Queue q("");
  Error err = q.Enqueue(Make("a"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "cache path is empty");
}

TEST_F(QueueTest, Flush) {
  const Payload a = Make("a"), b = Make("b"), c = Make("c");
  Payload z;
  z.AgentID = "z";
  z.Hostname = "h";
  const std::string three = Line(a) + Line(b) + Line(c);
  const std::string messy = "\n" + Enc(a) + "\r\n\r\n{not json\n\n" + Enc(b);  // last line unterminated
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
      {"blank, garbage and CR LF lines, kept in canonical form", messy, {"a", "b"}, 2, 0, kNotAllSent,
       {"a", "b"}, Line(a) + Line(b)},
      {"wrong types dropped, unknown keys ignored", oddly_typed, {"z"}, 1, 0, kNotAllSent, {"z"}, Line(z)},
      {"only blank and garbage lines leave the file alone", junk_only, {}, 0, 0, "", {}, junk_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(path_, c.content);
    Queue q(path_);
    EXPECT_EQ(q.Len(), c.len);
    Sender s{c.failing, {}};
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(err.text(), c.err);
    EXPECT_EQ(static_cast<bool>(err), !c.err.empty());
    EXPECT_EQ(s.seen, c.seen);
    EXPECT_EQ(ReadIfExists(path_), c.after);
    EXPECT_FALSE(fsys::exists(path_ + ".tmp"));
    if (c.after && c.after != c.content) {
      EXPECT_EQ(PermsOf(path_), 0600u);
    }
  }
}

// A stop that has already happened must not cut the pass short: every record is tried once.
TEST_F(QueueTest, FlushAttemptsEveryRecordWithCancelledContext) {
  Put(path_, Line(Make("a")) + Line(Make("b")) + Line(Make("c")));
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  std::vector<std::string> seen;
  auto [sent, err] = Queue(path_).Flush(ctx, [&](const Context& given, const Payload& p) {
    seen.push_back(p.AgentID);
    return given.Done() ? given.Err() : Error();
  });
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(err.text(), kNotAllSent);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Queue(path_).Len(), 3);
}

// Builds a record whose JSON is exactly `size` bytes by padding the agent name.
std::string RecordOfSize(size_t size) {
  const size_t base = Enc(Make("long", "")).size();
  std::string text = Enc(Make("long", std::string(size - base, 'x')));
  EXPECT_EQ(text.size(), size);
  return text;
}

TEST_F(QueueTest, LineLengthLimit) {
  const Payload a = Make("a");
  const struct {
    const char* name;
    size_t size;
    const char* ending;
    bool readable;
  } cases[] = {
      {"65535 bytes and LF", 65535, "\n", true},
      {"65536 bytes and LF", 65536, "\n", false},
      {"65535 bytes at the end without LF", 65535, "", true},
      {"65536 bytes at the end without LF", 65536, "", false},
      {"65534 bytes and CR LF", 65534, "\r\n", true},
      {"65535 bytes and CR LF", 65535, "\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The long line follows another record, so it straddles the read buffer's edge.
    const std::string content = Line(a) + RecordOfSize(c.size) + c.ending;
    Put(path_, content);
    Queue q(path_);
    Sender s;
    auto [sent, err] = q.Flush(Context::Background(), s.Fn());
    if (c.readable) {
      EXPECT_EQ(sent, 2);
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(s.seen, (std::vector<std::string>{"a", "long"}));
      continue;
    }
    EXPECT_EQ(q.Len(), 0);
    auto all = q.readAll();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), kTooLong);
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(err.text(), kTooLong);
    EXPECT_TRUE(s.seen.empty());
    EXPECT_EQ(ReadIfExists(path_), content);
    // Appending does not read the file, so it still works.
    ASSERT_FALSE(q.Enqueue(Make("b")));
    EXPECT_EQ(ReadIfExists(path_), content + Line(Make("b")));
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
  auto left = q.readAll();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 150u);
  for (size_t i = 0; i < left->size(); ++i) EXPECT_EQ((*left)[i].AgentID, ids[2 * i]);
}

TEST_F(QueueTest, PlatformErrorsPassThrough) {
  const std::string blocker = dir_ + "/blocker";
  Put(blocker, "a file where a directory should be");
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
  Put(path_, three);
  fsys::create_directory(path_ + ".tmp");
  Sender s{{"b"}, {}};
  auto [sent, err] = Queue(path_).Flush(Context::Background(), s.Fn());
  EXPECT_EQ(sent, 2);
  EXPECT_EQ(err.text(), "open " + path_ + ".tmp: is a directory");
  EXPECT_EQ(ReadIfExists(path_), three);
}

TEST_F(QueueTest, RewriteEncodeErrorLeavesTwinAndCache) {
  const std::string old = Line(Make("old"));
  Put(path_, old);
  Payload bad = Make("bad");
  bad.System.CPU.Load1 = std::nan("");
  const std::string want = model::EncodePayload(bad).error().text();
  ASSERT_FALSE(want.empty());

  Error err = Queue(path_).rewrite({Make("a"), bad});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), want);
  EXPECT_EQ(ReadIfExists(path_), old);
  EXPECT_TRUE(fsys::exists(path_ + ".tmp"));
}

TEST_F(QueueTest, RewriteReplacesStaleTwin) {
  Put(path_, Line(Make("old")));
  Put(path_ + ".tmp", std::string(100000, 's'));  // left by a crash mid-rewrite
  const Payload a = Make("a");
  ASSERT_FALSE(Queue(path_).rewrite({a}));
  EXPECT_EQ(ReadIfExists(path_), Line(a));
  EXPECT_FALSE(fsys::exists(path_ + ".tmp"));
}

}  // namespace
}  // namespace tna::cache
