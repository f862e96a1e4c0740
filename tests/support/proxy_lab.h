#pragma once

#include <memory>
#include <string>

#include "support/http_server.h"
#include "support/subprocess.h"

namespace tna::testing {

// A second network namespace joined to the test's own by a veth pair, with Debian's tinyproxy
// running in it:
//   test namespace: tnapx0 10.201.0.1/30 and nothing else but loopback
//   lab namespace:  tnapx1 10.201.0.2/30; loopback also holding 10.201.1.1
// The test's namespace has no route to 10.201.1.0/24, so a server on kTargetAddress (made in
// the lab) is reachable only through a proxy; one on kNearAddress (the test's own side of the
// pair) is reachable both directly and through a proxy, so the proxy's log tells which way a
// request went. The proxies listen on 10.201.0.2: an open one, one that asks for Basic
// credentials (kUser, kPassword), and a port where nothing listens. Made once per program.
class ProxyLab {
 public:
  static constexpr const char* kTargetAddress = "10.201.1.1";
  static constexpr const char* kNearAddress = "10.201.0.1";
  static constexpr const char* kUser = "lab-user";
  static constexpr const char* kPassword = "lab-s3cret";

  // The program's lab; check ok() (a test skips with why() when namespaces or tinyproxy are
  // missing).
  static ProxyLab& Get();
  ~ProxyLab();

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

  std::string OpenProxy() const;                                  // http://10.201.0.2:3128
  std::string AuthProxy(const std::string& userinfo = "") const;  // port 3129
  std::string RefusingProxy() const;                              // port 3130, closed

  // A server on kTargetAddress inside the lab.
  std::unique_ptr<HttpServer> Target(HttpServer::Handler handler = nullptr) const;
  // A server on kNearAddress in the test's namespace.
  std::unique_ptr<HttpServer> Near(HttpServer::Handler handler = nullptr) const;

  // What the open proxy and the authenticating proxy logged so far.
  std::string OpenLog() const;
  std::string AuthLog() const;

 private:
  ProxyLab();
  std::string Start();

  std::string why_;
  std::string dir_;
  int holder_pid_ = -1;
  int holder_pipe_ = -1;  // closing it ends the holder
  int lab_netns_fd_ = -1;
  std::unique_ptr<Program> open_, auth_;
};

// Skips the current test unless the program's proxy lab is up.
#define TNA_REQUIRE_PROXY_LAB()                                                  \
  do {                                                                           \
    if (!::tna::testing::ProxyLab::Get().ok())                                   \
      GTEST_SKIP() << "no proxy lab: " << ::tna::testing::ProxyLab::Get().why(); \
  } while (0)

}  // namespace tna::testing
