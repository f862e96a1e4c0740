#include "collector/util.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tna::collector {
namespace {

using std::chrono::nanoseconds;

TEST(Milliseconds, CutToWholeMicroseconds) {
  struct Case {
    nanoseconds in;
    double want;
  } cases[] = {
      {nanoseconds(1'234'567), 1.234}, {nanoseconds(999), 0},
      {nanoseconds(1'000), 0.001},     {nanoseconds(-1'999), -0.001},  // towards zero, not down
      {std::chrono::seconds(8), 8000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(milliseconds(c.in), c.want) << c.in.count() << "ns";
  }
}

TEST(ParseFloat, WholeTextOrZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"14", 14},
      {"0.053", 0.053},
      {"+2.5", 2.5},
      {"-7", -7},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1_000.5", 1000.5},
      {"0x1p-2", 0.25},
      // Not one number: nothing of it is kept.
      {"", 0},
      {".", 0},
      {"1.2.3", 0},
      {"12ms", 0},
      {" 12", 0},
      {"12 ", 0},
      {"1e", 0},
      {"_1", 0},
      {"1__0", 0},
      {"0x10", 0},
      {"+nan", 0},
      // Out of range: the value the parser ends with.
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0},
      {"0.000001e-320", 0},
      {"Inf", inf},
      {"-infinity", -inf},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFloat(c.in), c.want) << '"' << c.in << '"';
  }
  EXPECT_TRUE(std::isnan(ParseFloat("NaN")));
}

}  // namespace
}  // namespace tna::collector
