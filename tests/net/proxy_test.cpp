// The proxy choice and HTTP through real proxies. The targets sit where this test's namespace
// cannot reach them directly: a second namespace joined by a veth pair, with Debian's tinyproxy
// on its side of the pair (support/proxy_lab.h). Direct connections to those targets fail at
// once (no route), so a request that arrives went through the proxy, and the proxy's log shows
// it; a target on this side of the pair shows which way a request that could go either way
// went.
#include "net/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "net/http_client.h"
#include "net/proxy_list.h"
#include "support/netns.h"
#include "support/proxy_lab.h"

namespace tna::net {
namespace {

using tna::testing::HttpServer;
using tna::testing::ProxyLab;
using namespace std::chrono_literals;

TEST(NoProxyList, Matching) {
  const struct {
    std::string list, host;
    bool listed;
  } cases[] = {
      {"*", "anything.example", true},
      {" * ", "10.0.0.1", true},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {".example.com", "www.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil.test", false},
      {"EXAMPLE.com", "www.example.COM", true},
      {"a.test, example.com", "example.com", true},
      {"a.test b.test", "b.test", true},
      {"a.test,*", "example.com", false},  // "*" counts only alone
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.30", false},
      {"10.0.0.0/8", "10.200.1.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.201.0.0/30", "10.201.0.3", true},
      {"10.201.0.0/30", "10.201.0.4", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"3.4", "1.2.3.4", false},  // an address is not a name with subdomains
      {"[::1]", "::1", true},
      {"fd00::1", "fd00::1", true},
      {"fd00::1", "fd00::2", false},
      {"", "example.com", false},
      {",,", "example.com", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(InNoProxyList(c.list, c.host), c.listed);
  }
}

TEST(ProxyName, NeverShowsCredentials) {
  const std::map<std::string, std::string> cases = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"http://alice:s3cret@proxy.example:3128", "http://proxy.example:3128"},
      {"http://alice:p@ss@proxy.example:3128/", "http://proxy.example:3128"},
      {"alice:s3cret@proxy.example:3128", "http://proxy.example:3128"},
      {"HTTP://proxy.example", "http://proxy.example"},
      {"socks5://u:p@[fd00::1]:1080", "socks5://[fd00::1]:1080"},
  };
  for (const auto& [in, shown] : cases) EXPECT_EQ(ProxyName(in), shown) << in;
}

// The Windows settings' texts, as the settings dialog writes them and WinHTTP returns them.
TEST(WindowsProxyTexts, ManualListPerScheme) {
  const struct {
    std::string list;
    std::string http, https;
  } cases[] = {
      {"proxy.corp:8080", "http://proxy.corp:8080", "http://proxy.corp:8080"},
      {"http=web.corp:80;https=tls.corp:8443", "http://web.corp:80", "http://tls.corp:8443"},
      {"HTTPS=tls.corp:8443", "", "http://tls.corp:8443"},  // http left out: direct
      {"ftp=f.corp:21;socks=s.corp:1080", "", ""},
      {"http=web.corp:80 https=tls.corp:8443", "http://web.corp:80", "http://tls.corp:8443"},
      {"http=http://web.corp:80", "http://web.corp:80", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(ManualProxyFor(c.list, false), c.http);
    EXPECT_EQ(ManualProxyFor(c.list, true), c.https);
  }
}

TEST(WindowsProxyTexts, BypassList) {
  const struct {
    std::string list, host;
    bool bypassed;
  } cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "intranet.corp", false},
      {"<local>", "10.0.0.1", false},
      {"<local>", "fd00::1", false},
      {"*.corp.example", "wiki.corp.example", true},
      {"*.corp.example", "corp.example", false},
      {"*.CORP.example", "Wiki.corp.EXAMPLE", true},
      {"10.*", "10.20.30.40", true},
      {"10.*", "110.0.0.1", false},
      {"site.example", "site.example", true},
      {"site.example", "www.site.example", false},
      {"http://site.example", "site.example", true},
      {"a.example;<local>;*.b.example", "x.b.example", true},
      {"a.example; <local>", "printer", true},
      {"a.example, b.example", "b.example", true},
      {"*", "anything.example", true},
      {"", "anything.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(InBypassList(c.list, c.host), c.bypassed);
  }
}

TEST(WindowsProxyTexts, FirstProxyOfAScriptAnswer) {
  EXPECT_EQ(FirstProxy("proxy.corp:8080"), "http://proxy.corp:8080");
  EXPECT_EQ(FirstProxy("a.corp:8080; b.corp:3128"), "http://a.corp:8080");
  EXPECT_EQ(FirstProxy(" ;a.corp:8080"), "http://a.corp:8080");
  EXPECT_EQ(FirstProxy(""), "");
}

// The environment and the configured rule, restored after each test.
class ProxyTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                               "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                               "no_proxy",    "NO_PROXY"};
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    TNA_REQUIRE_PROXY_LAB();
    Clear();
  }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* v : kVariables) unsetenv(v);
    SetProxy("");
  }
  static HttpResult Get(const std::string& url) {
    HttpRequest req;
    req.url = url;
    req.timeout = 10s;
    return HttpDo(base::Context::Background(), req);
  }
  ProxyLab& lab = ProxyLab::Get();
};

TEST_F(ProxyTest, RequestsGoTheWayTheRuleSays) {
  auto target = lab.Target();  // reachable through the proxy only
  auto near = lab.Near();      // reachable both ways
  struct Case {
    const char* what;
    std::string setting;
    std::map<std::string, std::string> env;
    bool proxied;  // else direct
  };
  const std::string open = lab.OpenProxy();
  const Case cases[] = {
      {"configured proxy", open, {}, true},
      {"configured proxy over the environment", open, {{"no_proxy", "*"}}, true},
      {"http_proxy", "", {{"http_proxy", open}}, true},
      {"all_proxy", "", {{"all_proxy", open}}, true},
      {"ALL_PROXY", "", {{"ALL_PROXY", open}}, true},
      // A request's header could set HTTP_PROXY in a CGI program: never read.
      {"HTTP_PROXY is ignored", "", {{"HTTP_PROXY", open}}, false},
      {"https_proxy is not for http", "", {{"https_proxy", open}}, false},
      {"no environment", "", {}, false},
      {"direct over the environment", "direct", {{"http_proxy", open}}, false},
      {"no_proxy blocks",
       "",
       {{"http_proxy", open}, {"no_proxy", "10.201.0.0/30, 10.201.1.0/24"}},
       false},
      {"NO_PROXY", "", {{"http_proxy", open}, {"NO_PROXY", "10.201.0.1,10.201.1.1"}}, false},
      {"no_proxy of another host", "", {{"http_proxy", open}, {"no_proxy", "10.9.9.9"}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    SetProxy(c.setting);
    for (const auto& [k, v] : c.env) setenv(k.c_str(), v.c_str(), 1);
    // Distinct paths so that the log tells this case's requests from the others'.
    const std::string path = "/case" + std::to_string(++n);
    HttpResult far = Get(target->url() + path);
    HttpResult here = Get(near->url() + path);
    EXPECT_FALSE(here.error) << here.error.text();
    EXPECT_EQ(here.status, 200);
    const std::string log = lab.OpenLog();
    if (c.proxied) {
      EXPECT_FALSE(far.error) << far.error.text();
      EXPECT_EQ(far.status, 200);
      EXPECT_NE(log.find("GET " + target->url() + path + " "), std::string::npos) << log;
      EXPECT_NE(log.find("GET " + near->url() + path + " "), std::string::npos) << log;
      EXPECT_GT(far.connect_time.count(), 0);  // the connection to the proxy
    } else {
      ASSERT_TRUE(far.error);
      EXPECT_EQ(far.error.kind(), base::ErrorKind::kNoAnswer);
      EXPECT_EQ(far.error.text().find("proxy"), std::string::npos) << far.error.text();
      EXPECT_EQ(log.find(path + " "), std::string::npos) << log;
    }
  }
  // Loopback never goes through a proxy, whatever the rule.
  HttpServer local;
  SetProxy(lab.RefusingProxy());
  setenv("http_proxy", lab.RefusingProxy().c_str(), 1);
  HttpResult res = Get(local.url() + "/");
  EXPECT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.status, 200);
}

TEST_F(ProxyTest, ProxyFailuresNameTheProxyNeverItsCredentials) {
  auto target = lab.Target();
  const std::string user = ProxyLab::kUser, password = ProxyLab::kPassword;
  struct Case {
    const char* what;
    std::string proxy;  // through the configured rule, and again through the environment
    std::string url;
    std::string error;  // after the quoted URL; "" when the request succeeds
  };
  const std::string https_target = std::string("https://") + ProxyLab::kTargetAddress + ":" +
                                   std::to_string(target->port()) + "/";
  const std::string auth = lab.AuthProxy();
  const Case cases[] = {
      {"nothing listens", lab.RefusingProxy(), target->url() + "/",
       "proxy http://10.201.0.2:3130: Failed to connect to 10.201.0.2 port 3130 after"},
      {"nothing listens, tunnel", lab.RefusingProxy(), https_target,
       "proxy http://10.201.0.2:3130: Failed to connect to 10.201.0.2 port 3130 after"},
      {"nothing listens, with credentials", "http://" + user + ":" + password + "@10.201.0.2:3130",
       target->url() + "/", "proxy http://10.201.0.2:3130: Failed to connect"},
      {"unknown proxy name", "http://" + user + ":" + password + "@no-such-proxy.invalid:3128",
       target->url() + "/", "proxy http://no-such-proxy.invalid:3128: Could not resolve proxy"},
      {"no credentials", auth, target->url() + "/",
       "proxy " + auth + " requires authentication (status 407)"},
      {"no credentials, tunnel", auth, https_target,
       "proxy " + auth + " requires authentication (status 407)"},
      // tinyproxy turns wrong credentials away with 401; for a plain request that answer
      // cannot be told from the target's own, so only the tunnel is checked.
      {"wrong password, tunnel", lab.AuthProxy(user + ":wrong-" + password), https_target,
       "proxy " + auth + " refused our credentials (status 401)"},
      {"right credentials", lab.AuthProxy(user + ":" + password), target->url() + "/", ""},
  };
  for (const auto& c : cases) {
    for (bool from_env : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (from_env ? ", environment" : ", configured"));
      Clear();
      if (from_env) {
        setenv("http_proxy", c.proxy.c_str(), 1);
        setenv("https_proxy", c.proxy.c_str(), 1);
      } else {
        SetProxy(c.proxy);
      }
      HttpResult res = Get(c.url);
      if (c.error.empty()) {
        EXPECT_FALSE(res.error) << res.error.text();
        EXPECT_EQ(res.status, 200);
        continue;
      }
      ASSERT_TRUE(res.error);
      const std::string text = res.error.text();
      EXPECT_EQ(text.rfind("Get \"" + c.url + "\": " + c.error, 0), 0u) << text;
      EXPECT_EQ(res.error.kind(), base::ErrorKind::kNoAnswer) << text;
      EXPECT_FALSE(res.has_response);
      EXPECT_EQ(res.status, 0);
      EXPECT_EQ(text.find(password), std::string::npos) << text;
    }
  }
  // The proxy's log shows the requests it let through and the ones it turned away.
  const std::string log = lab.AuthLog();
  EXPECT_NE(log.find("GET " + target->url() + "/"), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT " + std::string(ProxyLab::kTargetAddress)), std::string::npos) << log;
  EXPECT_EQ(log.find(password), std::string::npos);
}

}  // namespace
}  // namespace tna::net
