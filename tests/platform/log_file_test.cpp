// Also built into the Windows platform tests: rotation renames over the older generation.
#include "platform/log/log_file.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace tna::platform {
namespace {

namespace fsys = std::filesystem;
using tna::testing::SlurpIfPresent;

class LogFileTest : public ::testing::Test {
 protected:
  tna::testing::ScratchDir scratch_{"tna-log-file"};
  const fsys::path dir_ = scratch_.path();
};

std::string Line(char c, size_t n) { return std::string(n - 1, c) + "\n"; }

TEST_F(LogFileTest, KeepsTwoGenerationsWithinTheLimit) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file as an earlier run left it
    std::vector<std::string> lines;
    std::optional<std::string> current, older;
  } cases[] = {
      {"first lines make the file",
       std::nullopt,
       {Line('a', 40), Line('b', 40)},
       Line('a', 40) + Line('b', 40),
       std::nullopt},
      {"a line that reaches the limit exactly stays",
       std::nullopt,
       {Line('a', 40), Line('b', 40), Line('c', 20)},
       Line('a', 40) + Line('b', 40) + Line('c', 20),
       std::nullopt},
      {"a line that would pass it starts a new file",
       std::nullopt,
       {Line('a', 40), Line('b', 40), Line('c', 21)},
       Line('c', 21),
       Line('a', 40) + Line('b', 40)},
      {"a later move replaces the older generation",
       std::nullopt,
       {Line('a', 60), Line('b', 60), Line('c', 60)},
       Line('c', 60),
       Line('b', 60)},
      // Lines are never cut: one longer than the limit still goes in whole.
      {"a line longer than the limit",
       std::nullopt,
       {Line('a', 150), Line('b', 10)},
       Line('b', 10),
       Line('a', 150)},
      {"an earlier run's file counts",
       Line('x', 90),
       {Line('a', 10), Line('b', 10)},
       Line('b', 10),
       Line('x', 90) + Line('a', 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fsys::path folder = dir_ / c.name / "data";
    const fsys::path path = folder / "agent.log";
    if (c.before) {
      fsys::create_directories(folder);
      std::ofstream(path, std::ios::binary) << *c.before;
    }
    LogFile file(path.string(), 100);
    for (const auto& line : c.lines) file.Write(line);
    EXPECT_EQ(SlurpIfPresent(path), c.current);
    EXPECT_EQ(SlurpIfPresent(path.string() + ".1"), c.older);
    EXPECT_FALSE(fsys::exists(path.string() + ".2"));
  }
}

TEST_F(LogFileTest, WritesOnceItsFolderCanBeMade) {
  const fsys::path blocker = dir_ / "data";
  std::ofstream(blocker) << "a file where the folder goes";
  const fsys::path path = blocker / "agent.log";
  LogFile file(path.string(), 100);
  file.Write("lost\n");
  fsys::remove(blocker);
  file.Write("kept\n");
  EXPECT_EQ(SlurpIfPresent(path), "kept\n");
}

}  // namespace
}  // namespace tna::platform
