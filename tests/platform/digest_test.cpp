// Also built into the Windows platform tests, where the digest is BCrypt's.
#include "platform/digest/digest.h"

#include <string>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

TEST(Sha1HexTest, KnownDigests) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha1Hex(c.in), c.want) << c.in.size() << " bytes";
}

}  // namespace
}  // namespace tna::platform
