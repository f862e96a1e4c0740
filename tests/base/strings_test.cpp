#include "base/strings.h"

#include <string>

#include <gtest/gtest.h>

#include "base/log_line.h"

namespace tna::base {
namespace {

TEST(TrimTest, Table) {
  struct Case {
    std::string_view in, cut, want;
  };
  const Case cases[] = {
      {"", kSpace, ""},
      {" \t\r\n\v\f", kSpace, ""},
      {"  a b \n", kSpace, "a b"},
      {"a", kSpace, "a"},
      {"\r\nvalue\r\n", " \t\r\n", "value"},
      {"\vvalue\f", " \t\r\n", "\vvalue\f"},  // a narrower set keeps the rest
      {std::string_view("\0 1 \0", 5), std::string_view(" \0", 2), "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Trim(c.in, c.cut), c.want) << '"' << c.in << '"';
}

TEST(TrimRightTest, KeepsTheFront) {
  EXPECT_EQ(TrimRight(" 1000 \n", "\n "), " 1000");
  EXPECT_EQ(TrimRight("\n\n", "\n "), "");
  EXPECT_EQ(TrimRight("", "\n "), "");
}

TEST(CaseTest, ASCIIOnly) {
  EXPECT_EQ(ToLowerASCII("Content-TYPE 1@[`{"), "content-type 1@[`{");
  EXPECT_EQ(ToLowerASCII("\xC3\x89"), "\xC3\x89");  // UTF-8 bytes pass unchanged

  EXPECT_TRUE(EqualFoldASCII("WWW-Authenticate", "www-authenticate"));
  EXPECT_TRUE(EqualFoldASCII("", ""));
  EXPECT_FALSE(EqualFoldASCII("Cookie", "Cookie2"));
  EXPECT_FALSE(EqualFoldASCII("@", "`"));  // one bit apart, but not letters
}

TEST(HexTextTest, Table) {
  const struct {
    std::string in;
    char separator;
    std::string want;
  } cases[] = {
      {"", '\0', ""},
      {"", ':', ""},
      {std::string("\x00\x9f\xff", 3), '\0', "009fff"},
      {"\x0a", ':', "0a"},
      {"\x0a\x1b\xc2", ':', "0a:1b:c2"},
  };
  for (const auto& c : cases) EXPECT_EQ(HexText(c.in, c.separator), c.want) << c.want;
}

TEST(LogLineTest, PadsTheStampAndEndsOnce) {
  const LocalTime at{.year = 2024, .month = 3, .day = 7, .hour = 4, .minute = 5, .second = 9};
  EXPECT_EQ(LogLine(at, "started"), "2024/03/07 04:05:09 started\n");
  EXPECT_EQ(LogLine(at, "done\n"), "2024/03/07 04:05:09 done\n");
  EXPECT_EQ(LogLine(at, ""), "2024/03/07 04:05:09 \n");
}

}  // namespace
}  // namespace tna::base
