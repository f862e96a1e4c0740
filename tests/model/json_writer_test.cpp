#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "model/json_writer.h"
#include "model/time_text.h"

namespace tna::model {
namespace {

std::string FloatText(double v) {
  std::string out;
  JsonWriter w(out);
  w.Float(v);
  EXPECT_FALSE(w.error()) << w.error().text();
  return out;
}

std::string StringText(std::string_view s) {
  std::string out;
  JsonWriter w(out);
  w.String(s);
  return out;
}

TEST(JsonWriterTest, Floats) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {9.999999e-7, "9.999999e-7"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {123456789.125, "123456789.125"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {2.0 / 3.0 * 1000, "666.6666666666666"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.v), c.want) << "value " << c.v;
}

// Random bit patterns: every finite double must read back exactly, in the notation its
// magnitude calls for.
TEST(JsonWriterTest, FloatsReadBackExactly) {
  std::mt19937_64 rng(20240305);
  for (int i = 0; i < 100000; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    std::string text = FloatText(v);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    double mag = std::fabs(v);
    bool exponent = mag < 1e-6 || mag >= 1e21;
    ASSERT_EQ(text.find('e') != std::string::npos, exponent) << text;
    if (exponent) {
      auto e = text.find('e');
      ASSERT_TRUE(text[e + 1] == '+' || text[e + 1] == '-') << text;
      ASSERT_NE(text[e + 2], '0') << text;
    }
  }
}

TEST(JsonWriterTest, NonFiniteFloatFailsTheWriter) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.BeginArray();
    w.Float(1);
    w.Float(c.v);
    w.Float(std::numeric_limits<double>::quiet_NaN());  // the first error is kept
    w.EndArray();
    ASSERT_TRUE(w.error());
    EXPECT_EQ(w.error().text(), c.want);
  }
}

TEST(JsonWriterTest, Integers) {
  std::string out;
  JsonWriter w(out);
  w.BeginArray();
  w.Int(std::numeric_limits<int64_t>::min());
  w.Int(std::numeric_limits<int64_t>::max());
  w.Int(0);
  w.Uint(std::numeric_limits<uint64_t>::max());
  w.EndArray();
  EXPECT_EQ(out, "[-9223372036854775808,9223372036854775807,0,18446744073709551615]");
}

TEST(JsonWriterTest, StringEscapes) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view in;
    std::string_view want;  // without the quotes
  } cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"say \"hi\" \\ bye", "say \\\"hi\\\" \\\\ bye"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x01\x1f\b\f", "\\u0001\\u001f\\u0008\\u000c"},
      {"a\0b"sv, "a\\u0000b"},
      {"<script>&amp;", "\\u003cscript\\u003e\\u0026amp;"},
      {"del \x7f", "del \x7f"},
      {"/ slash", "/ slash"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "line\\u2028para\\u2029"},
      {"\xe2\x80\xa7", "\xe2\x80\xa7"},  // U+2027, next to the separators, stays as it is
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},  // a real U+FFFD is valid text
      // invalid UTF-8: one replacement per offending byte
      {"a\xff"
       "b",
       "a\\ufffdb"},
      {"\x80", "\\ufffd"},
      {"\xc0\xaf", "\\ufffd\\ufffd"},             // overlong "/"
      {"\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},  // overlong, three bytes
      {"\xf0\x80\x80\xaf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},             // surrogate U+D800
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"ok\xe2\x82", "ok\\ufffd\\ufffd"},                    // truncated at the end
      {"\xe2\x82z", "\\ufffd\\ufffdz"},                      // truncated before ASCII
      {"\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
      {"\xc3\xc3\xa9", "\\ufffd\xc3\xa9"},  // a lead byte cut short by another
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringText(c.in), "\"" + std::string(c.want) + "\"")
        << "input bytes: " << testing::PrintToString(std::string(c.in));
  }
}

// One byte needing care at every position of texts of many lengths, so that none is missed
// however it falls against the eight-byte blocks the writer scans in.
TEST(JsonWriterTest, EscapesAtEveryPosition) {
  struct Special {
    char byte;
    const char* want;
  } specials[] = {{'"', "\\\""},       {'\\', "\\\\"},      {'<', "\\u003c"}, {'>', "\\u003e"},
                  {'&', "\\u0026"},    {'\x1f', "\\u001f"}, {'\n', "\\n"},    {'\x7f', "\x7f"},
                  {'\xff', "\\ufffd"}, {'\x80', "\\ufffd"}};
  for (const auto& sp : specials) {
    for (size_t len = 1; len <= 40; ++len) {
      for (size_t k = 0; k < len; ++k) {
        std::string in(len, 'a');
        in[k] = sp.byte;
        std::string want =
            "\"" + std::string(k, 'a') + sp.want + std::string(len - k - 1, 'a') + "\"";
        ASSERT_EQ(StringText(in), want) << "length " << len << ", position " << k;
      }
    }
  }
}

// Texts longer than the writer's working step, with escapes and multi-byte characters
// straddling its step boundaries at every offset.
TEST(JsonWriterTest, LongTexts) {
  const std::string piece = "ab<\xe2\x82\xac\xff\xe2\x80\xa8z";
  const std::string piece_want = "ab\\u003c\xe2\x82\xac\\ufffd\\u2028z";
  for (size_t shift = 0; shift < piece.size(); ++shift) {
    std::string in(shift, 'x');
    std::string want = "\"" + in;
    for (int i = 0; i < 2000; ++i) {
      in += piece;
      want += piece_want;
    }
    want += "\"";
    ASSERT_EQ(StringText(in), want) << "shift " << shift;
  }
  std::string plain(100000, 'p');
  EXPECT_EQ(StringText(plain), "\"" + plain + "\"");
}

TEST(JsonWriterTest, ObjectsAndArraysAreCompact) {
  std::string out;
  JsonWriter w(out);
  w.BeginObject();
  w.KnownKey("n");
  w.Int(1);
  w.Key("a<b");
  w.BeginArray();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.Null();
  w.Bool(true);
  w.Bool(false);
  w.EndArray();
  w.Key("t");
  w.TimeValue(Time{});
  w.EndObject();
  EXPECT_FALSE(w.error());
  EXPECT_EQ(out, R"({"n":1,"a\u003cb":[{},[],null,true,false],"t":"0001-01-01T00:00:00Z"})");
}

Time At(int64_t unix_seconds, int32_t nanos = 0, int32_t offset = 0) {
  return Time{unix_seconds + Time::kUnixToInternal, nanos, offset};
}

// Both directions: the text written for a time, and the time parsed from that text.
TEST(TimeTextTest, FormatsAndParses) {
  struct Case {
    Time t;
    const char* text;
  } cases[] = {
      {Time{}, "0001-01-01T00:00:00Z"},
      {At(0), "1970-01-01T00:00:00Z"},
      {At(1709618828), "2024-03-05T06:07:08Z"},
      {At(1709618828, 120'000'000), "2024-03-05T06:07:08.12Z"},
      {At(1709618828, 1), "2024-03-05T06:07:08.000000001Z"},
      {At(1709618828, 999'999'999), "2024-03-05T06:07:08.999999999Z"},
      {At(1709618828, 500'000, -3 * 3600), "2024-03-05T03:07:08.0005-03:00"},
      {At(1709618828, 0, 5 * 3600 + 1800), "2024-03-05T11:37:08+05:30"},
      {At(1709251199, 0, 3600), "2024-03-01T00:59:59+01:00"},  // across a leap day
      {At(1709251199), "2024-02-29T23:59:59Z"},
      {At(946684800 - 1), "1999-12-31T23:59:59Z"},
      {At(253402300799, 999'999'999), "9999-12-31T23:59:59.999999999Z"},
      {At(-62135596800 + 3600, 0, -3600), "0001-01-01T00:00:00-01:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTime(c.t), c.text);
    auto parsed = ParseTime(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(parsed->seconds, c.t.seconds) << c.text;
    EXPECT_EQ(parsed->nanos, c.t.nanos) << c.text;
    EXPECT_EQ(parsed->offset_seconds, c.t.offset_seconds) << c.text;
  }
}

TEST(TimeTextTest, ParseAcceptsOtherSpellings) {
  struct Case {
    const char* text;
    Time want;
  } cases[] = {
      {"2024-03-05T06:07:08.120Z", At(1709618828, 120'000'000)},
      {"2024-03-05t06:07:08z", At(1709618828)},
      {"2024-03-05T06:07:08+00:00", At(1709618828)},
      {"2024-03-05T06:07:08-00:00", At(1709618828)},
  };
  for (const auto& c : cases) {
    auto parsed = ParseTime(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, c.want) << c.text;
    EXPECT_EQ(parsed->offset_seconds, 0) << c.text;
  }
}

TEST(TimeTextTest, ParseRejects) {
  const char* cases[] = {
      "",
      "2024-03-05",
      "2024-03-05 06:07:08Z",
      "2024-03-05T06:07:08",
      "2024-03-05T06:07Z",
      "24-03-05T06:07:08Z",
      "2024-13-05T06:07:08Z",
      "2024-00-05T06:07:08Z",
      "2023-02-29T06:07:08Z",
      "2024-04-31T06:07:08Z",
      "0000-01-01T00:00:00Z",
      "2024-03-05T24:00:00Z",
      "2024-03-05T06:60:08Z",
      "2024-03-05T06:07:60Z",
      "2024-03-05T06:07:08.Z",
      "2024-03-05T06:07:08.1234567890Z",
      "2024-03-05T06:07:08+0300",
      "2024-03-05T06:07:08+24:00",
      "2024-03-05T06:07:08+03:60",
      "2024-03-05T06:07:08Z ",
      "2024-03-05T06:07:08ZZ",
      "2024-03-05T06:07:+8Z",
  };
  for (const char* text : cases) {
    auto parsed = ParseTime(text);
    EXPECT_FALSE(parsed) << "accepted \"" << text << "\"";
    if (!parsed) {
      EXPECT_NE(parsed.error().text().find("invalid RFC 3339 time"), std::string::npos);
    }
  }
}

TEST(TimeTextTest, UnwritableTimesFailTheWriter) {
  Time cases[] = {
      At(253402300800),              // year 10000
      Time{-1, 0, 0},                // before year 1
      Time{0, 0, -3600},             // year 0 in its own zone
      At(1709618828, 0, 3600 + 30),  // offset with seconds
      At(1709618828, 0, 24 * 3600),  // offset of a whole day
      Time{std::numeric_limits<int64_t>::max(), 0, 3600},
  };
  for (const Time& t : cases) {
    std::string out;
    JsonWriter w(out);
    w.TimeValue(t);
    ASSERT_TRUE(w.error()) << out;
    EXPECT_NE(w.error().text().find("json: unsupported value: time"), std::string::npos);
    EXPECT_EQ(FormatTime(t), "");
  }
}

}  // namespace
}  // namespace tna::model
