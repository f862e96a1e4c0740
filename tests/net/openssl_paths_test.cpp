// The OpenSSL linked into the programs (in static builds, one built from Debian's source) must
// look for its configuration, providers and engines where Debian's own library does: an
// administrator's openssl.cnf is policy, and a library built for /usr/local/ssl would ignore
// it without a word. Debian's openssl tool, linked to the system's library, is the reference.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace tna::net {
namespace {

// The quoted folder of a line such as `OPENSSLDIR: "/usr/lib/ssl"` that `openssl version`
// prints with one option.
std::string SystemFolder(const std::string& option) {
  const std::string command = "openssl version " + option + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) out += buffer.data();
  const auto open = out.find('"');
  const auto close = out.rfind('"');
  if (open == std::string::npos || close <= open) return "";
  return out.substr(open + 1, close - open - 1);
}

TEST(OpenSslPathsTest, FoldersAreTheSystemLibrarys) {
  struct Case {
    const char* what;
    int info;
    const char* option;
  };
  const Case cases[] = {
      {"configuration and certificates", OPENSSL_INFO_CONFIG_DIR, "-d"},
      {"providers", OPENSSL_INFO_MODULES_DIR, "-m"},
      {"engines", OPENSSL_INFO_ENGINES_DIR, "-e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string system = SystemFolder(c.option);
    ASSERT_FALSE(system.empty()) << "openssl version " << c.option << " printed no folder";
    const char* linked = OPENSSL_info(c.info);
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(std::string(linked), system);
  }
}

}  // namespace
}  // namespace tna::net
