#include "base/url.h"

#include <string>

#include <gtest/gtest.h>

namespace tna::base {
namespace {

struct Accepted {
  std::string raw;
  std::string scheme, host, hostname, port, path, raw_query, fragment;
};

TEST(ParseURL, Accepts) {
  const Accepted cases[] = {
      {"https://collector.example.com", "https", "collector.example.com", "collector.example.com",
       "", "", "", ""},
      {"HTTPS://Example.COM:8443/api/v1?x=1&y#top", "https", "Example.COM:8443", "Example.COM",
       "8443", "/api/v1", "x=1&y", "top"},
      {"http://[::1]:9090/", "http", "[::1]:9090", "::1", "9090", "/", "", ""},
      {"http://[::1]", "http", "[::1]", "::1", "", "", "", ""},
      {"http://[fe80::1%25eth0]:80/", "http", "[fe80::1%eth0]:80", "fe80::1%eth0", "80", "/", "",
       ""},
      {"http://h:/", "http", "h:", "h", "", "/", "", ""},
      {"http://:80", "http", ":80", "", "80", "", "", ""},
      {"http://h/a%20b/c", "http", "h", "h", "", "/a b/c", "", ""},
      {"http://h/#a%20b", "http", "h", "h", "", "/", "", "a b"},
      {"http://b\xc3\xbc"
       "cher.example/",
       "http",
       "b\xc3\xbc"
       "cher.example",
       "b\xc3\xbc"
       "cher.example",
       "", "/", "", ""},
      {"a/b", "", "", "", "", "a/b", "", ""},
      {"/only/path", "", "", "", "", "/only/path", "", ""},
      {"//host.example/p", "", "host.example", "host.example", "", "/p", "", ""},
      {"https:", "https", "", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = ParseURL(c.raw);
    ASSERT_TRUE(u.has_value()) << u.error().text();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->Hostname(), c.hostname);
    EXPECT_EQ(u->Port(), c.port);
    EXPECT_EQ(u->path, c.path);
    EXPECT_EQ(u->raw_query, c.raw_query);
    EXPECT_EQ(u->fragment, c.fragment);
  }
}

TEST(ParseURL, KeepsRawPathQueryAndOpaqueParts) {
  auto u = ParseURL("http://h/a%2Fb?");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->raw_path, "/a%2Fb");
  EXPECT_TRUE(u->force_query);

  auto mail = ParseURL("mailto:someone@example.com");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->opaque, "someone@example.com");
  EXPECT_EQ(mail->host, "");
}

TEST(ParseURL, UserInformation) {
  auto u = ParseURL("https://user:p%40ss@h.example:1/");
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->username, "user");
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->password, "p@ss");
  EXPECT_EQ(u->host, "h.example:1");

  auto name_only = ParseURL("https://user@h/");
  ASSERT_TRUE(name_only.has_value());
  EXPECT_TRUE(name_only->has_user);
  EXPECT_FALSE(name_only->has_password);
}

TEST(ParseURL, Rejects) {
  const struct {
    std::string raw;
    std::string error;
  } cases[] = {
      {"http://h/\x01", R"(parse "http://h/\x01": invalid control character in URL)"},
      {"http://h\n/", R"(parse "http://h\n/": invalid control character in URL)"},
      {"http://h/\x7f", R"(parse "http://h/\x7f": invalid control character in URL)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/%4", R"(parse "http://h/%4": invalid URL escape "%4")"},
      {"http://h:abc/", R"(parse "http://h:abc/": invalid port ":abc" after host)"},
      {"http://h:80x", R"(parse "http://h:80x": invalid port ":80x" after host)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/", R"(parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://[::1]]/", R"(parse "http://[::1]]/": invalid IPv6 literal "[::1]]" in host)"},
      {"http://[example.com]/",
       R"(parse "http://[example.com]/": invalid IPv6 literal "[example.com]" in host)"},
      {"http://a]b/", R"(parse "http://a]b/": invalid character "]" in host name)"},
      {"http://a[b/", R"(parse "http://a[b/": invalid character "[" in host name)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://h%41/", R"(parse "http://h%41/": invalid URL escape "%41")"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"1a:b/c", R"(parse "1a:b/c": first path segment in URL cannot contain colon)"},
      {"http://us er@h/", R"(parse "http://***@h/": invalid userinfo)"},
      {"http://h/#%zz", R"(parse "http://h/#%zz": invalid URL escape "%zz")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto u = ParseURL(c.raw);
    ASSERT_FALSE(u.has_value());
    EXPECT_EQ(u.error().text(), c.error);
  }
}

TEST(ParseURL, ErrorTextNeverShowsCredentials) {
  auto u = ParseURL("https://admin:hunter2@h.example:abc/x");
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().text(),
            R"(parse "https://***@h.example:abc/x": invalid port ":abc" after host)");
}

}  // namespace
}  // namespace tna::base
